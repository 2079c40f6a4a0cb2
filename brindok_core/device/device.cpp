/*
 * Owns a VkDevice from the moment its handle exists until it is destroyed. The constructor takes
 * the finished handle and loads the core and swapchain tables for it through the instance behind
 * the physical device. Later device calls go through the core table, and the destructor waits for
 * idle before it destroys the handle. A failed wait is a returned value in wait_idle, but the
 * destructor can only report it.
 */
#include "brindok_core/device/device.hpp"

#include <fmt/format.h>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::device {

// Members are initialised in declaration order, so physical_device_ is already set when the tables
// read the instance through it. They must use the member, since the parameter of nearly the same
// name has been moved from.
Device::Device(physical_device::PhysicalDevice physical_device, VkDevice device,
               memory::host::HostMemoryAllocator host_memory_allocator,
               std::vector<QueueFamilyRequest> queue_requests,
               const physical_device::features::DeviceFeatures& enabled_features)
    : physical_device_(std::move(physical_device)),
      device_(device),
      table_(dispatch::DeviceTable::load(physical_device_.instance()->table().vkGetDeviceProcAddr,
                                         device, physical_device_.instance()->api_version().value())),
      swapchain_table_(dispatch::KhrSwapchainTable::load(
          physical_device_.instance()->table().vkGetDeviceProcAddr, device)),
      host_memory_allocator_(host_memory_allocator),
      queue_requests_(std::move(queue_requests)),
      enabled_features_(enabled_features) {}

Device::~Device() {
    // Only an unlisted code stops here; the listed ones cannot keep the
    // device from going, but they are a failure of the run all the same
    // (work may have been lost with a lost device): reported, and the
    // program ends non-zero.
    if (const auto waited = wait_idle(); !waited) [[unlikely]] {
        platform::report_failure(::fmt::format("Could not wait for device before destroying it: {:?}",
                                               waited.error()));
    }
    // The members outlive this body, so the table and the instance held through physical_device_
    // are still there for the call.
    table_.vkDestroyDevice(device_, host_memory_allocator_.as_ref());
}

// Family and flags must both match: with two plain queues and one protected queue asked of family
// 0, queue_count(0) gives 2, not 3.
std::uint32_t Device::queue_count(std::uint32_t queue_family_index,
                                  VkDeviceQueueCreateFlags flags) const noexcept {
    for (const QueueFamilyRequest& request : queue_requests_) {
        if (request.queue_family_index == queue_family_index && request.flags == flags) {
            return request.queue_count;
        }
    }
    return 0;
}

// Vulkan counts this as access to every queue of the device, so no other thread may use one of
// them during the call.
std::expected<void, error::DeviceWaitError> Device::wait_idle() const {
    const VkResult result = table_.vkDeviceWaitIdle(device_);
    if (result != VK_SUCCESS) [[unlikely]] {
        return std::unexpected(error::DeviceWaitError::from(result));
    }
    return {};
}

}  // namespace brindok_core::device

fmt::format_context::iterator fmt::formatter<brindok_core::device::Device>::format(
    const brindok_core::device::Device& device, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Device")
        .field("device", device.handle())
        .field("physical_device", device.physical_device())
        .field("host_memory_allocator", device.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::device::Device);
