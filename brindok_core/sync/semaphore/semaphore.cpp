/*
 * Creates binary and timeline semaphores through one shared path, and runs the host operations of
 * timelines. Both public factories call the private creation function with a type and an initial
 * value, then wrap the shared result in the value type that records its kind. The timeline
 * operations follow one pattern: take the semaphore's lock, make one Vulkan call, release the
 * lock, then turn the code into a result. The lock is what gives the external synchronisation that
 * the handle needs.
 */
#include "brindok_core/sync/semaphore/semaphore.hpp"

namespace brindok_core::sync::semaphore {

std::expected<BinarySemaphore, error::SemaphoreError> Semaphore::binary(
    util::Shared<device::Device> device, memory::host::HostMemoryAllocator host_memory_allocator) {
    // Vulkan requires an initial value of zero for a binary semaphore, hence the fixed 0.
    auto semaphore = create(std::move(device), VK_SEMAPHORE_TYPE_BINARY, 0, host_memory_allocator);
    if (!semaphore) return std::unexpected(semaphore.error());
    return BinarySemaphore::create(std::move(*semaphore));
}

std::expected<TimelineSemaphore, error::SemaphoreError> Semaphore::timeline(
    util::Shared<device::Device> device, std::uint64_t initial_value,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    auto semaphore = create(std::move(device), VK_SEMAPHORE_TYPE_TIMELINE, initial_value, host_memory_allocator);
    if (!semaphore) return std::unexpected(semaphore.error());
    // The wrapper does not check the kind; it holds here because the type passed to `create` just
    // above is VK_SEMAPHORE_TYPE_TIMELINE.
    return TimelineSemaphore::create(std::move(*semaphore));
}

std::expected<util::Shared<Semaphore>, error::SemaphoreError> Semaphore::create(
    util::Shared<device::Device> device, VkSemaphoreType type, std::uint64_t initial_value,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Must stay alive until vkCreateSemaphore returns, as `info` only points to it through pNext.
    const VkSemaphoreTypeCreateInfo type_info{
        .sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
        .pNext = nullptr,
        .semaphoreType = type,
        .initialValue = initial_value,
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
    // The device reference is moved only now, after its last use for the call; on the error path
    // above it is simply dropped on return.
    return util::Shared<Semaphore>::make(std::move(device), semaphore, host_memory_allocator);
}

// Gives a snapshot: the device may raise the counter further before the caller looks at the
// result, so the value is a lower bound on the current one.
std::expected<std::uint64_t, error::TimelineSemaphoreError> TimelineSemaphore::value() const {
    const device::Device& device = *semaphore_->device();
    std::uint64_t value = 0;
    VkResult result;
    {
        const auto locked = util::sync::inner::lock_or_stop(semaphore_->vutex());
        result = device.table().vkGetSemaphoreCounterValue(device.handle(), *locked, &value);
    }
    if (result != VK_SUCCESS) return std::unexpected(error::TimelineSemaphoreError::from(result));
    return value;
}

// Raising the counter meets every wait for a value up to the new one: going from 3 to 5 satisfies
// waits for 4 and for 5. The ordering rule on `value` is not checked here, so the caller must keep
// it.
std::expected<void, error::TimelineSemaphoreError> TimelineSemaphore::signal(std::uint64_t value) const {
    const device::Device& device = *semaphore_->device();
    VkResult result;
    {
        const auto locked = util::sync::inner::lock_or_stop(semaphore_->vutex());
        // Filled in under the lock because it copies the raw handle, which is reached through the
        // guard.
        const VkSemaphoreSignalInfo info{
            .sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO,
            .pNext = nullptr,
            .semaphore = *locked,
            .value = value,
        };
        result = device.table().vkSignalSemaphore(device.handle(), &info);
    }
    if (result != VK_SUCCESS) return std::unexpected(error::TimelineSemaphoreError::from(result));
    return {};
}

// With the counter at 7, a wait for 5 succeeds at once, since reaching or passing the value is
// enough. The lock is held for the entire wait, so `value` and `signal` on the same semaphore do
// not overlap it.
std::expected<bool, error::TimelineSemaphoreError> TimelineSemaphore::wait(std::uint64_t value,
                                                                           util::WaitTimeout timeout) const {
    const device::Device& device = *semaphore_->device();
    VkResult result;
    {
        const auto locked = util::sync::inner::lock_or_stop(semaphore_->vutex());
        // Both pointers refer to single objects, the handle behind the guard and the `value`
        // parameter, which outlive the call. With one semaphore, waiting for all and waiting for
        // any are the same, so no flag is needed.
        const VkSemaphoreWaitInfo info{
            .sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
            .pNext = nullptr,
            .flags = 0,
            .semaphoreCount = 1,
            .pSemaphores = &*locked,
            .pValues = &value,
        };
        result = device.table().vkWaitSemaphores(device.handle(), &info, timeout.nanoseconds());
    }
    if (result == VK_SUCCESS) return true;
    // A time-out is a normal outcome and is separated before `from`, which handles only error
    // codes.
    if (result == VK_TIMEOUT) return false;
    return std::unexpected(error::TimelineSemaphoreError::from(result));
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

// The wrapper's text does not depend on `debug`, so `{}` and `{:?}` share the same outer form.
// Each write returns the advanced iterator, which the next one must continue from.
fmt::format_context::iterator fmt::formatter<brindok_core::sync::semaphore::BinarySemaphore>::format(
    const brindok_core::sync::semaphore::BinarySemaphore& binary, fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "BinarySemaphore(");
    out = brindok_core::util::fmt::write_debug(out, binary.semaphore());
    return fmt::format_to(out, ")");
}

fmt::format_context::iterator fmt::formatter<brindok_core::sync::semaphore::TimelineSemaphore>::format(
    const brindok_core::sync::semaphore::TimelineSemaphore& timeline, fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "TimelineSemaphore(");
    out = brindok_core::util::fmt::write_debug(out, timeline.semaphore());
    return fmt::format_to(out, ")");
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::sync::semaphore::Semaphore);
