// Device creation: the device comes with its queues, so it is defined here,
// above both kinds (the device's header only declares the queue).
#include "brindok_core/device/device.hpp"
#include "brindok_core/queue/queue.hpp"

namespace brindok_core::device {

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
    // The device and its queues on one page of their own: every recording
    // reads the device's table, so a frame's submission and presentation
    // find the queue on a page the frame has already reached. A page reached
    // first after the frame's sleep costs a walk of the page tables.
    util::ObjectArena device_page;
    auto placing = device_page.place();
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
    placing.end();
    return data;
}

}  // namespace brindok_core::device

fmt::format_context::iterator fmt::formatter<brindok_core::device::DeviceData>::format(
    const brindok_core::device::DeviceData& data, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceData")
        .field("device", data.device)
        .field("queues", data.queues)
        .finish();
}
