#include "brindok_core/util/error.hpp"

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::error {

void stop_unlisted_result(std::string_view type_name, VkResult result) {
    platform::fatal(::fmt::format("internal error: entered unreachable code: Cannot create {} from {}",
                                  type_name, describe(result)));
}

}  // namespace brindok_core::util::error
