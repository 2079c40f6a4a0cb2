/*
 * Creates, polls, destroys and prints fences, and builds the failure results of the header's
 * inline wait-then-reset. Creation calls the device's table, then gives the raw handle and the
 * device reference to a shared object, whose constructor caches the entry points that the inline
 * calls use. The status query goes through the device's table instead, holding the fence's lock
 * for the Vulkan call alone.
 */
#include "brindok_core/sync/fence/fence.hpp"

namespace brindok_core::sync::fence {

using util::sync::inner::lock_or_stop;

std::expected<util::Shared<Fence>, error::FenceError> Fence::create(
    util::Shared<device::Device> device, VkFenceCreateFlags flags,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const VkFenceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
        .pNext = nullptr,
        .flags = flags,
    };
    VkFence fence = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateFence(device->handle(), &info,
                                                          host_memory_allocator.as_ref(), &fence);
    // Nothing is wrapped on failure, so no `Fence` ever owns a null handle from a failed call.
    if (result != VK_SUCCESS) return std::unexpected(error::FenceError::from(result));
    return util::Shared<Fence>::make(std::move(device), fence, host_memory_allocator);
}

// The base takes over `device` first, which leaves the parameter moved from; the cached members
// must therefore read through `parent()`.
Fence::Fence(util::Shared<device::Device> device, VkFence fence,
             memory::host::HostMemoryAllocator host_memory_allocator) noexcept
    : HandleOwner(std::move(device), fence, host_memory_allocator),
      device_handle_(parent()->handle()),
      wait_for_fences_(parent()->table().vkWaitForFences),
      reset_fences_(parent()->table().vkResetFences) {}

void Fence::destroy(const device::Device& device, VkFence fence,
                    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyFence(device.handle(), fence, callbacks);
}

std::expected<bool, error::FenceWaitResetError> detail::wait_unfinished(VkResult waited) {
    // VK_TIMEOUT is no error in Vulkan, so it has to be picked out before `FenceError::from`,
    // which stops on a code it does not list.
    if (waited == VK_TIMEOUT) return false;
    return std::unexpected(
        error::FenceWaitResetError{error::FenceWaitResetError::Step::Wait, error::FenceError::from(waited)});
}

std::expected<bool, error::FenceWaitResetError> detail::reset_failed(VkResult reset) {
    // Step::Reset is 1 and goes into the high four bits: an error value of 2 is stored as 0x12,
    // where the same error from the wait would be 0x02.
    return std::unexpected(
        error::FenceWaitResetError{error::FenceWaitResetError::Step::Reset, error::FenceError::from(reset)});
}

std::expected<bool, error::FenceStatusError> Fence::status() const {
    const device::Device& device = *parent();
    VkResult result;
    {
        const auto fence = lock_or_stop(vutex());
        result = device.table().vkGetFenceStatus(device.handle(), *fence);
    }
    if (result == VK_SUCCESS) return true;
    // VK_NOT_READY is an ordinary answer, the fence being unsignalled, and must not reach the
    // error conversion.
    if (result == VK_NOT_READY) return false;
    return std::unexpected(error::FenceStatusError::from(result));
}

}  // namespace brindok_core::sync::fence

fmt::format_context::iterator fmt::formatter<brindok_core::sync::fence::Fence>::format(
    const brindok_core::sync::fence::Fence& fence, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Fence")
        .field("device", fence.device())
        .field("Fence", fence.vutex())
        .field("allocation_callbacks", fence.host_memory_allocator())
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::sync::fence::error::FenceWaitResetError>::format(
    const brindok_core::sync::fence::error::FenceWaitResetError& error, fmt::format_context& ctx) const {
    using Step = brindok_core::sync::fence::error::FenceWaitResetError::Step;
    const bool wait = error.step() == Step::Wait;
    // The inner `{:?}` carries the debug form on to the error; the other branch prints the error's
    // display text.
    if (debug) return fmt::format_to(ctx.out(), "{}({:?})", wait ? "Wait" : "Reset", error.error());
    return fmt::format_to(ctx.out(), "Could not {} the fence: {}", wait ? "wait for" : "reset", error.error());
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::sync::fence::Fence);
