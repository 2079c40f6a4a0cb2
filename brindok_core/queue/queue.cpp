/*
 * Fetches a queue from its device and waits for it to go idle. `from_device` first compares the
 * request with what the device was created with, and only then asks Vulkan for the handle, which
 * the new object stores behind a lock together with an owner of the device. Waiting takes that
 * lock, as each use of the handle must.
 */
#include "brindok_core/queue/queue.hpp"

#include "brindok_core/device/device.hpp"

namespace brindok_core::queue {

// Members are initialised in declaration order, so the submit entry point is read from `device`
// before the move into `device_`. Declaring `device_` ahead of `queue_submit_` would read a
// moved-from owner.
Queue::Queue(util::Shared<device::Device> device, VkQueue queue, std::uint32_t queue_family_index,
             std::uint32_t queue_index)
    : queue_(queue),
      queue_submit_(device->table().vkQueueSubmit),
      device_(std::move(device)),
      queue_family_index_(queue_family_index),
      queue_index_(queue_index) {}

Queue::~Queue() = default;

std::expected<util::Shared<Queue>, error::QueueError> Queue::from_device(
    util::Shared<device::Device> device, VkDeviceQueueCreateFlags flags,
    std::uint32_t queue_family_index, std::uint32_t queue_index) {
    // The count is for this family under these exact flags. Zero is tested first, since the index
    // test would otherwise report it as a bad index; a count of 2 accepts indices 0 and 1.
    const std::uint32_t count = device->queue_count(queue_family_index, flags);
    if (count == 0) return std::unexpected(error::QueueError::QueueFamilyNotRequested);
    if (queue_index >= count) return std::unexpected(error::QueueError::QueueIndexOutOfRange);
    VkQueue queue = VK_NULL_HANDLE;
    // vkGetDeviceQueue may only fetch queues created with no flags; the others need the call that
    // names their flags.
    if (flags == 0) {
        device->table().vkGetDeviceQueue(device->handle(), queue_family_index, queue_index, &queue);
    } else {
        const VkDeviceQueueInfo2 info{
            .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2,
            .pNext = nullptr,
            .flags = flags,
            .queueFamilyIndex = queue_family_index,
            .queueIndex = queue_index,
        };
        device->table().vkGetDeviceQueue2(device->handle(), &info, &queue);
    }
    // The device is moved only here, after the last use of its table and handle.
    return util::Shared<Queue>::make(std::move(device), queue, queue_family_index, queue_index);
}

std::expected<void, error::QueueWaitError> Queue::wait() const {
    VkResult result;
    {
        // Held for the whole wait, so other threads that lock this queue block until it is idle;
        // the scope releases it before the result is examined.
        const auto queue = util::sync::inner::lock_or_stop(queue_);
        result = device_->table().vkQueueWaitIdle(*queue);
    }
    if (result != VK_SUCCESS) [[unlikely]] {
        return std::unexpected(error::QueueWaitError::from(result));
    }
    return {};
}

}  // namespace brindok_core::queue

fmt::format_context::iterator fmt::formatter<brindok_core::queue::Queue>::format(
    const brindok_core::queue::Queue& queue, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Queue")
        .field("device", queue.device())
        .field("queue", queue.vutex())
        .field("queue_family_index", queue.queue_family_index())
        .field("queue_index", queue.queue_index())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::queue::Queue);
