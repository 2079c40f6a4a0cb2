/*
 * Backs operations on types without values by ending in `platform::fatal` with a fixed message.
 */
#include "brindok_core/memory/device/never.hpp"

#include "platform/fatal/fatal.hpp"

namespace brindok_core::memory::device::detail {

void stop_unreachable() { platform::fatal("internal error: entered unreachable code"); }

}  // namespace brindok_core::memory::device::detail
