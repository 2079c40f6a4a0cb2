#include "brindok_core/sync/semaphore/semaphore.hpp"

namespace brindok_core::sync::semaphore {

std::expected<BinarySemaphore, error::SemaphoreError> Semaphore::binary(
    util::Shared<device::Device> device, memory::host::HostMemoryAllocator host_memory_allocator) {
    const VkSemaphoreTypeCreateInfo type_info{
        .sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
        .pNext = nullptr,
        .semaphoreType = VK_SEMAPHORE_TYPE_BINARY,
        .initialValue = 0,
    };
    const VkSemaphoreCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO,
        .pNext = &type_info,
        .flags = 0,
    };
    VkSemaphore semaphore = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateSemaphore(
        device->handle(), &info, host_memory_allocator.as_ref(), &semaphore);
    if (result != VK_SUCCESS) return std::unexpected(error::SemaphoreError::from(result));
    return BinarySemaphore::create(
        util::Shared<Semaphore>::make(std::move(device), semaphore, host_memory_allocator));
}

void Semaphore::destroy(const device::Device& device, VkSemaphore handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroySemaphore(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::sync::semaphore
