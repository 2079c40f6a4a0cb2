// Which VkObjectType a Vulkan handle type stands for, the raw bits of a
// handle, and the names of VkObjectType values.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include <vulkan/vulkan.h>

#include "brindok_core/generated/object_types.hpp"

// Every handle type must be a distinct C++ type for the trait below to tell
// them apart; Vulkan gives non-dispatchable handles their own pointer types
// only on 64-bit targets.
static_assert(sizeof(void*) == 8, "brindok_core needs 64-bit Vulkan handles");

namespace brindok_core::util {

// `ObjectTypeOf<Handle>::value`: declared and specialised (generated from the
// registry, brindok_core/generated/object_types.hpp) for every core handle
// type and the handles of VK_KHR_surface, VK_KHR_swapchain,
// VK_EXT_debug_report and VK_EXT_debug_utils.
template <class H>
concept VulkanHandle = requires { ObjectTypeOf<H>::value; };

template <VulkanHandle H>
inline constexpr VkObjectType object_type_of = ObjectTypeOf<H>::value;

// The handle as an unsigned 64-bit value: dispatchable handles by their
// pointer value, non-dispatchable ones by their 64 bits.
template <VulkanHandle H>
std::uint64_t handle_bits(H handle) noexcept {
    return std::bit_cast<std::uint64_t>(handle);
}

// "DEVICE" for VK_OBJECT_TYPE_DEVICE; none for values the headers do not name.
std::optional<std::string_view> object_type_name(VkObjectType type);

}  // namespace brindok_core::util
