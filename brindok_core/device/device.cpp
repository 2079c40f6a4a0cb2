#include "brindok_core/device/device.hpp"

#include <fmt/format.h>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::device {

Device::Device(physical_device::PhysicalDevice physical_device, VkDevice device,
               memory::host::HostMemoryAllocator host_memory_allocator)
    : physical_device_(std::move(physical_device)),
      device_(device),
      table_(dispatch::DeviceTable::load(physical_device_.instance()->table().vkGetDeviceProcAddr,
                                         device)),
      swapchain_table_(dispatch::KhrSwapchainTable::load(
          physical_device_.instance()->table().vkGetDeviceProcAddr, device)),
      host_memory_allocator_(host_memory_allocator) {}

Device::~Device() {
    // Only an unlisted code stops here; the listed ones cannot keep the
    // device from going, but they are a failure of the run all the same
    // (work may have been lost with a lost device): reported, and the
    // program ends non-zero.
    if (const auto waited = wait_idle(); !waited) [[unlikely]] {
        platform::report_failure(::fmt::format("Could not wait for device before destroying it: {:?}",
                                               waited.error()));
    }
    table_.vkDestroyDevice(device_, host_memory_allocator_.as_ref());
}

std::expected<DeviceData, error::DeviceError> Device::create(
    physical_device::PhysicalDevice physical_device, std::span<const QueueCreateInfo> queues,
    std::span<const char* const> extensions, const VkPhysicalDeviceFeatures& features,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    std::vector<VkDeviceQueueCreateInfo> queue_infos;
    queue_infos.reserve(queues.size());
    for (const QueueCreateInfo& request : queues) {
        queue_infos.push_back(VkDeviceQueueCreateInfo{
            .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
            .pNext = nullptr,
            .flags = 0,
            .queueFamilyIndex = request.queue_family_index,
            .queueCount = static_cast<std::uint32_t>(request.queue_priorities.size()),
            .pQueuePriorities = request.queue_priorities.data(),
        });
    }
    const VkDeviceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .queueCreateInfoCount = static_cast<std::uint32_t>(queue_infos.size()),
        .pQueueCreateInfos = queue_infos.data(),
        .enabledLayerCount = 0,
        .ppEnabledLayerNames = nullptr,
        .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
        .pEnabledFeatures = &features,
    };
    VkDevice device = VK_NULL_HANDLE;
    const VkResult result = physical_device.instance()->table().vkCreateDevice(
        physical_device.handle(), &create_info, host_memory_allocator.as_ref(), &device);
    if (result != VK_SUCCESS) return std::unexpected(error::DeviceError::from(result));

    DeviceData data{
        .device = util::Shared<Device>::make(std::move(physical_device), device, host_memory_allocator),
        .queues = {},
    };
    for (const VkDeviceQueueCreateInfo& info : queue_infos) {
        for (std::uint32_t index = 0; index < info.queueCount; ++index) {
            data.queues.push_back(
                queue::Queue::from_device(data.device, info.flags, info.queueFamilyIndex, index));
        }
    }
    return data;
}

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

fmt::format_context::iterator fmt::formatter<brindok_core::device::DeviceData>::format(
    const brindok_core::device::DeviceData& data, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceData")
        .field("device", data.device)
        .field("queues", data.queues)
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::device::Device);
