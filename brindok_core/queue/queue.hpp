// `Queue`: one VkQueue of a device. Vulkan requires a queue to be externally
// synchronised, so its handle sits in a Vutex, taken for each call that uses it.
#pragma once

#include <cstdint>
#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/queue/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::device {
class Device;
}  // namespace brindok_core::device

namespace brindok_core::queue {

// Always held through `util::Shared<Queue>`; keeps its device alive. Owns no
// Vulkan object: the queue belongs to the device.
// Aligned to 32 bytes, with the handle, its lock word and the submit entry
// point first, so that a frame's submit reads one cache line of the queue.
class alignas(32) Queue : public util::handle::SynchronizedHandleBase<Queue> {
public:
    // Flags 0 fetch the queue with vkGetDeviceQueue, other flags with
    // vkGetDeviceQueue2. A queue the device was not created with (a family
    // not asked for under these flags, an index not below its count) is an
    // error, without a Vulkan call: Vulkan would give no usable queue.
    [[nodiscard]] static std::expected<util::Shared<Queue>, error::QueueError> from_device(
        util::Shared<device::Device> device, VkDeviceQueueCreateFlags flags,
        std::uint32_t queue_family_index, std::uint32_t queue_index);

    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // vkQueueWaitIdle under the queue's lock.
    [[nodiscard]] std::expected<void, error::QueueWaitError> wait() const;

    const util::Shared<device::Device>& device() const noexcept { return device_; }
    const util::sync::inner::Vutex<VkQueue>& vutex() const noexcept { return queue_; }
    // The device's vkQueueSubmit, copied at creation as a swapchain copies
    // its acquire and present entry points: a submission calls through the
    // queue instead of loading the device's table first.
    PFN_vkQueueSubmit queue_submit() const noexcept { return queue_submit_; }
    std::uint32_t queue_family_index() const noexcept { return queue_family_index_; }
    std::uint32_t queue_index() const noexcept { return queue_index_; }

private:
    friend util::SharedAccess;
    Queue(util::Shared<device::Device> device, VkQueue queue, std::uint32_t queue_family_index,
          std::uint32_t queue_index);

    // The handle first, at the queue's own address (see `HandleOwner`).
    util::sync::inner::Vutex<VkQueue> queue_;
    PFN_vkQueueSubmit queue_submit_;
    util::Shared<device::Device> device_;
    std::uint32_t queue_family_index_;
    std::uint32_t queue_index_;
};

}  // namespace brindok_core::queue

BRINDOK_SHARED_EXTERN(brindok_core::queue::Queue);

template <>
struct fmt::formatter<brindok_core::queue::Queue> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::queue::Queue& queue,
                                         fmt::format_context& ctx) const;
};
