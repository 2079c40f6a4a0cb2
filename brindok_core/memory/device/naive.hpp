// `NaiveDeviceMemoryAllocator`: one vkAllocateMemory per resource, of
// exactly the size the resource needs, bound at offset 0. No sub-allocation,
// pooling or reuse.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/physical_device/enumerate.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::memory::device {

BRINDOK_ERROR_ENUM(AllocationError, BRINDOK_ERROR_CODES_OF(vkAllocateMemory),
    // Written out: TOO_MANY_OBJECTS is no code of the registry's for the call,
    // and the two after it keep their places behind it.
    (ERROR_TOO_MANY_OBJECTS),
    (ERROR_INVALID_EXTERNAL_HANDLE),
    (ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS),
    (NoSuitableMemoryType, "Suitable memory type could not be found"));

// The lowest memory type index that `memory_type_bits` allows and whose
// flags contain every `required` flag; none if there is no such type. Types
// with fewer extra flags or larger heaps get no preference.
std::optional<std::uint32_t> find_memory_type(
    const physical_device::enumerate::PhysicalDeviceMemoryProperties& properties,
    std::uint32_t memory_type_bits, VkMemoryPropertyFlags required) noexcept;

// One `vkAllocateMemory` per resource. A small value: copies share the one
// read of the memory properties, which sits out of line so that an
// allocator kept beside other objects does not push them half a kilobyte
// apart.
class NaiveDeviceMemoryAllocator {
public:
    using Error = AllocationError;

    // Reads the physical device's memory properties once; they are never
    // refreshed.
    [[nodiscard]] static NaiveDeviceMemoryAllocator create(SharedDevice device);

    [[nodiscard]] std::expected<DeviceMemoryAllocation, AllocationError> allocate(
        VkBuffer buffer, VkMemoryPropertyFlags required) const;
    [[nodiscard]] std::expected<DeviceMemoryAllocation, AllocationError> allocate(
        VkImage image, VkMemoryPropertyFlags required) const;

    const SharedDevice& device() const noexcept { return device_; }
    const physical_device::enumerate::PhysicalDeviceMemoryProperties& properties() const noexcept {
        return *properties_;
    }

private:
    NaiveDeviceMemoryAllocator(SharedDevice device,
                               util::Shared<physical_device::enumerate::PhysicalDeviceMemoryProperties> properties);

    [[nodiscard]] std::expected<DeviceMemoryAllocation, AllocationError> allocate_for(
        const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required) const;

    SharedDevice device_;
    // Never empty, never changed after creation.
    util::Shared<physical_device::enumerate::PhysicalDeviceMemoryProperties> properties_;
};

}  // namespace brindok_core::memory::device

template <>
struct fmt::formatter<brindok_core::memory::device::NaiveDeviceMemoryAllocator>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::memory::device::NaiveDeviceMemoryAllocator& allocator,
        fmt::format_context& ctx) const;
};
