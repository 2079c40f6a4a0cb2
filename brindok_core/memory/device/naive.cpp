/*
 * Gives a buffer or an image a device memory object of its own. The two `allocate` overloads only
 * query the resource's requirements; `allocate_for` then picks a memory type, allocates, and wraps
 * the handle in a `DeviceMemoryAllocation`. That allocation carries callables for mapping,
 * unmapping and freeing, each handed the device and the handle again when it runs. The resource
 * handle is used for the query alone, so binding the memory is left to the caller.
 */
#include "brindok_core/memory/device/naive.hpp"

#include "brindok_core/device/device.hpp"

namespace brindok_core::memory::device {

// With `memory_type_bits` 0b1010 and `required` 0x6, types 0 and 2 are passed over by the mask; if
// type 1 has flags 0x1 and type 3 has 0x7, the result is 3.
std::optional<std::uint32_t> find_memory_type(
    const physical_device::enumerate::PhysicalDeviceMemoryProperties& properties,
    std::uint32_t memory_type_bits, VkMemoryPropertyFlags required) noexcept {
    const auto types = properties.memory_types.as_span();
    for (std::uint32_t i = 0; i < types.size(); ++i) {
        // The position in the list doubles as the bit number and as the index Vulkan expects, so
        // the list must keep the driver's order.
        const bool allowed = (memory_type_bits >> i) & 1u;
        // Comparing with `required` demands all its flags, where a non-zero test would accept one
        // of several. A `required` of 0 accepts the first allowed type.
        if (allowed && (types[i].propertyFlags & required) == required) return i;
    }
    return std::nullopt;
}

NaiveDeviceMemoryAllocator::NaiveDeviceMemoryAllocator(
    SharedDevice device, util::Shared<physical_device::enumerate::PhysicalDeviceMemoryProperties> properties)
    : device_(std::move(device)), properties_(std::move(properties)) {}

NaiveDeviceMemoryAllocator NaiveDeviceMemoryAllocator::create(SharedDevice device) {
    // The properties are read before `device` is moved into the allocator below; the order matters
    // because the read goes through `device`.
    auto properties = util::Shared<physical_device::enumerate::PhysicalDeviceMemoryProperties>::make(
        device->physical_device().memory_properties());
    return NaiveDeviceMemoryAllocator(std::move(device), std::move(properties));
}

std::expected<DeviceMemoryAllocation, AllocationError> NaiveDeviceMemoryAllocator::allocate(
    VkBuffer buffer, VkMemoryPropertyFlags required) const {
    VkMemoryRequirements requirements{};
    device_->table().vkGetBufferMemoryRequirements(device_->handle(), buffer, &requirements);
    return allocate_for(requirements, required);
}

std::expected<DeviceMemoryAllocation, AllocationError> NaiveDeviceMemoryAllocator::allocate(
    VkImage image, VkMemoryPropertyFlags required) const {
    VkMemoryRequirements requirements{};
    device_->table().vkGetImageMemoryRequirements(device_->handle(), image, &requirements);
    return allocate_for(requirements, required);
}

std::expected<DeviceMemoryAllocation, AllocationError> NaiveDeviceMemoryAllocator::allocate_for(
    const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required) const {
    // Chosen before anything is allocated, so this failure leaves nothing to free.
    const auto type_index = find_memory_type(*properties_, requirements.memoryTypeBits, required);
    if (!type_index) return std::unexpected(AllocationError::NoSuitableMemoryType);

    // The resource is bound at offset 0 of its own memory object, so neither
    // the size nor the offset is rounded to the alignment.
    const VkMemoryAllocateInfo info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .pNext = nullptr,
        .allocationSize = requirements.size,
        .memoryTypeIndex = *type_index,
    };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result =
        device_->table().vkAllocateMemory(device_->handle(), &info, nullptr, &memory);
    if (result != VK_SUCCESS) return std::unexpected(AllocationError::from(result));

    // The callables capture nothing: the allocation may outlive the allocator.
    auto map_impl = [](const SharedDevice& device, VkDeviceMemory handle, std::uint64_t offset,
                       std::uint64_t size) -> std::expected<mapped::MappedBytes, mapped::MapError> {
        void* data = nullptr;
        const VkResult status =
            device->table().vkMapMemory(device->handle(), handle, offset, size, 0, &data);
        if (status != VK_SUCCESS) return std::unexpected(mapped::MapError::from(status));
        // vkMapMemory returns only a pointer, so the length is the size that was asked for. `size`
        // therefore has to be a real byte count, not VK_WHOLE_SIZE.
        return mapped::MappedBytes(static_cast<std::byte*>(data), size);
    };
    // vkUnmapMemory takes the whole memory object, which is why the range and pointer parameters
    // stay unnamed.
    auto unmap_impl = [](const SharedDevice& device, VkDeviceMemory handle, std::uint64_t,
                         std::uint64_t, std::byte*, std::size_t) {
        device->table().vkUnmapMemory(device->handle(), handle);
    };
    auto drop_impl = [](const SharedDevice& device, VkDeviceMemory handle, std::uint64_t,
                        std::uint64_t) {
        device->table().vkFreeMemory(device->handle(), handle, nullptr);
    };
    return DeviceMemoryAllocation::create(device_, memory, 0, info.allocationSize,
                                          std::move(map_impl), std::move(unmap_impl),
                                          std::move(drop_impl));
}

}  // namespace brindok_core::memory::device

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::NaiveDeviceMemoryAllocator>::format(
    const brindok_core::memory::device::NaiveDeviceMemoryAllocator& allocator,
    fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "NaiveDeviceMemoryAllocator")
        .field("device", allocator.device())
        .field("properties", allocator.properties())
        .finish();
}
