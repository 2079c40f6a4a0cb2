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

fmt::format_context::iterator fmt::formatter<brindok_core::sync::semaphore::Semaphore>::format(
    const brindok_core::sync::semaphore::Semaphore& semaphore, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Semaphore")
        .field("device", semaphore.device())
        .field("semaphore", semaphore.vutex())
        .field("host_memory_allocator", semaphore.host_memory_allocator())
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::sync::semaphore::BinarySemaphore>::format(
    const brindok_core::sync::semaphore::BinarySemaphore& binary, fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "BinarySemaphore(");
    out = brindok_core::util::fmt::write_debug(out, binary.semaphore());
    return fmt::format_to(out, ")");
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::sync::semaphore::Semaphore);
