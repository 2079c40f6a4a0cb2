#include "brindok_core/device/device.hpp"

#include <fmt/format.h>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::device {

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
    table_.vkDestroyDevice(device_, host_memory_allocator_.as_ref());
}

std::uint32_t Device::queue_count(std::uint32_t queue_family_index,
                                  VkDeviceQueueCreateFlags flags) const noexcept {
    for (const QueueFamilyRequest& request : queue_requests_) {
        if (request.queue_family_index == queue_family_index && request.flags == flags) {
            return request.queue_count;
        }
    }
    return 0;
}

std::expected<DeviceData, error::DeviceError> Device::create(
    physical_device::PhysicalDevice physical_device, std::span<const QueueCreateInfo> queues,
    std::span<const char* const> extensions, const physical_device::features::DeviceFeatures& features,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // The version records go to Vulkan only when they enable something, so
    // a core-only request is the same create info a Vulkan 1.0 device takes.
    physical_device::features::DeviceFeatures chained = features;
    void* chain = nullptr;
    void** next = &chain;
    // The structure types are set here too: a record the caller assigned
    // from a zeroed one has lost its own.
    const auto append = [&](auto& record, VkStructureType type, bool wanted) {
        record.sType = type;
        record.pNext = nullptr;
        if (!wanted) return;
        *next = &record;
        next = &record.pNext;
    };
    append(chained.vulkan11, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, features.any_vulkan11());
    append(chained.vulkan12, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, features.any_vulkan12());
    append(chained.vulkan13, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, features.any_vulkan13());
    if (chain != nullptr && !features.missing_from(physical_device.supported_features()).empty()) {
        return std::unexpected(error::DeviceError(error::DeviceErrorCode::ERROR_FEATURE_NOT_PRESENT));
    }

    std::vector<VkDeviceQueueCreateInfo> queue_infos;
    queue_infos.reserve(queues.size());
    for (const QueueCreateInfo& request : queues) {
        queue_infos.push_back(VkDeviceQueueCreateInfo{
            .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
            .pNext = nullptr,
            .flags = request.flags,
            .queueFamilyIndex = request.queue_family_index,
            .queueCount = static_cast<std::uint32_t>(request.queue_priorities.size()),
            .pQueuePriorities = request.queue_priorities.data(),
        });
    }
    const VkDeviceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .pNext = chain,
        .flags = 0,
        .queueCreateInfoCount = static_cast<std::uint32_t>(queue_infos.size()),
        .pQueueCreateInfos = queue_infos.data(),
        .enabledLayerCount = 0,
        .ppEnabledLayerNames = nullptr,
        .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
        .pEnabledFeatures = &chained.core,
    };
    VkDevice device = VK_NULL_HANDLE;
    const VkResult result = physical_device.instance()->table().vkCreateDevice(
        physical_device.handle(), &create_info, host_memory_allocator.as_ref(), &device);
    if (result != VK_SUCCESS) return std::unexpected(error::DeviceError::from(result));

    std::vector<QueueFamilyRequest> requests;
    requests.reserve(queue_infos.size());
    for (const VkDeviceQueueCreateInfo& info : queue_infos) {
        requests.push_back({info.queueFamilyIndex, info.queueCount, info.flags});
    }
    DeviceData data{
        .device = util::Shared<Device>::make(std::move(physical_device), device, host_memory_allocator,
                                             std::move(requests), features),
        .queues = {},
    };
    for (const VkDeviceQueueCreateInfo& info : queue_infos) {
        for (std::uint32_t index = 0; index < info.queueCount; ++index) {
            // Every queue asked for exists once the device does.
            data.queues.push_back(
                *queue::Queue::from_device(data.device, info.flags, info.queueFamilyIndex, index));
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
