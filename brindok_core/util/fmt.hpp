// Formatting helpers shared by the whole library.
#pragma once

namespace brindok_core::util::fmt {

// Called once by the harness after the logger is installed; the library is
// built with its own log output disabled, so it writes nothing.
void log_brindok_debug_info();

}  // namespace brindok_core::util::fmt
