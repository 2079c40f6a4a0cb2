// Choice of the memory type a resource is allocated from.
#pragma once

#include <cstdint>
#include <optional>

#include <vulkan/vulkan.h>

namespace skarv {

// The index of the memory type for a resource whose requirements allow
// `allowed_types` (its `memoryTypeBits`) and that needs `requested`.
//
// A type whose flags equal the request exactly is preferred, so the baseline
// does not land in, say, host-cached memory when plain host-visible memory
// exists. A device that offers no exact match (host-visible memory that is
// always coherent is common) still gets the first allowed type that contains
// every requested flag; only a device without any such type has none.
// All 32 slots are walked whatever count the device reports: the zero-filled
// slots beyond it never contain a non-empty request.
[[nodiscard]] constexpr std::optional<std::uint32_t> find_memory_type(
    const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t allowed_types,
    VkMemoryPropertyFlags requested) {
    const auto allowed = [&](std::uint32_t index) { return ((allowed_types >> index) & 1u) != 0; };
    for (std::uint32_t index = 0; index < VK_MAX_MEMORY_TYPES; ++index) {
        if (allowed(index) && properties.memoryTypes[index].propertyFlags == requested) {
            return index;
        }
    }
    for (std::uint32_t index = 0; index < VK_MAX_MEMORY_TYPES; ++index) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[index].propertyFlags;
        if (allowed(index) && requested != 0 && (flags & requested) == requested) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace skarv
