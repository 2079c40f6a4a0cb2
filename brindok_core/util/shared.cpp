#include "brindok_core/util/shared.hpp"

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::detail {

void shared_count_overflow() {
    platform::fatal("shared owner count overflow");
}

}  // namespace brindok_core::util::detail
