// A user of brindok_core that links the Vulkan loader itself and calls it
// through its prototypes beside the library. Nothing of the library's own
// build may reach it: not VK_NO_PROTOTYPES, not the log ceiling, not the
// repository root as an include folder, not the warning flags (this file
// builds with -Werror and would warn under -Wall or -Wextra).
#ifdef VK_NO_PROTOTYPES
#error "VK_NO_PROTOTYPES reached a user of brindok_core"
#endif
#if __has_include("platform/fatal/fatal.hpp") || __has_include("tests/support/process.hpp")
#error "the repository root is an include folder of brindok_core's users"
#endif

#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <brindok_core/entry/entry.hpp>
#include <brindok_core/fmt/vulkan.hpp>
#include <brindok_core/util/vk_result.hpp>

#ifdef PLATFORM_LOG_STATIC_MAX_LEVEL
#error "the library's log ceiling reached a user of brindok_core"
#endif

namespace {

// -Wunused-parameter (-Wextra) would warn here.
int ignores(int parameter) { return 0; }

}  // namespace

int main() {
    int unused;  // -Wunused-variable (-Wall) would warn here.
    std::uint32_t loader_version = 0;
    if (const VkResult result = vkEnumerateInstanceVersion(&loader_version); result != VK_SUCCESS) {
        fmt::print(stderr, "vkEnumerateInstanceVersion: {}\n", result);
        return 1;
    }
    auto entry = brindok_core::entry::Entry::create();
    if (!entry) {
        fmt::print(stderr, "Could not open the Vulkan loader: {}\n", entry.error());
        return 1;
    }
    const auto library_version = entry->instance_version();
    if (!library_version) {
        fmt::print(stderr, "Could not read the instance version: {}\n", library_version.error());
        return 1;
    }
    fmt::print("loader {:?}, through the library {:?}\n",
               brindok_core::util::fmt::VkVersion(loader_version), *library_version);
    return ignores(0) + (library_version->value() == loader_version ? 0 : 1);
}
