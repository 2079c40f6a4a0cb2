// Start-up on macOS, where the Vulkan driver is a portability implementation
// (Vulkan over Metal): recent loaders list such drivers only to an instance
// that asks for them, and a device that reports VK_KHR_portability_subset
// must be created with it. Both programs apply this in macOS builds only;
// elsewhere start-up does not change.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

namespace gorlet_benches::portability {

#if defined(__APPLE__)
inline constexpr bool ENUMERATE_PORTABILITY = true;
#else
inline constexpr bool ENUMERATE_PORTABILITY = false;
#endif

inline constexpr const char* ENUMERATION_EXTENSION = "VK_KHR_portability_enumeration";
inline constexpr const char* SUBSET_EXTENSION = "VK_KHR_portability_subset";

struct InstanceChoice {
    std::vector<const char*> extensions;
    VkInstanceCreateFlags flags = 0;
};

// `required`, followed by the enumeration extension with
// VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR when the loader `offered`
// it; otherwise `required` alone and no flag (an older loader lists every
// driver unasked).
[[nodiscard]] InstanceChoice instance_choice(std::span<const char* const> required,
                                             std::span<const std::string_view> offered);

// `required`, followed by VK_KHR_portability_subset when the device
// `offered` it.
[[nodiscard]] std::vector<const char*> device_extensions(std::span<const char* const> required,
                                                         std::span<const std::string_view> offered);

}  // namespace gorlet_benches::portability
