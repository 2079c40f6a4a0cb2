#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util::fmt {

void log_brindok_debug_info() {}

}  // namespace brindok_core::util::fmt
