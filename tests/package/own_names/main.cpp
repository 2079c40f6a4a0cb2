// A program with its own rendering of VkResult and its own
// `platform::fatal`, beside the library's headers and linked with it: each
// side keeps its own. Prints its rendering of a code and the library's
// display of an error, then stops through the library (an unlisted code),
// or through its own stop when given an argument.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include <brindok_core/sync/fence/error.hpp>
#include <brindok_core/util/vk_result.hpp>

template <>
struct fmt::formatter<VkResult> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(VkResult result, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "VkResult({})", static_cast<int>(result));
    }
};

namespace platform {

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "the program's stop: %.*s\n", static_cast<int>(message.size()), message.data());
    std::_Exit(3);
}

}  // namespace platform

int main(int argc, char**) {
    using brindok_core::sync::fence::error::FenceError;
    fmt::print("{}\n", VK_ERROR_DEVICE_LOST);
    fmt::print("{}\n", FenceError::from(VK_ERROR_DEVICE_LOST));
    std::fflush(stdout);
    if (argc > 1) platform::fatal("asked");
    static_cast<void>(FenceError::from(VK_ERROR_FRAGMENTED_POOL));
    return 0;
}
