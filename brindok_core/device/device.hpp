// `Device`: a VkDevice with its device-level entry points, made from a
// physical device together with its queues. Every device-level object keeps
// its device alive and reaches the entry points through it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/error.hpp"
#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/physical_device/features.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::queue {
class Queue;
}  // namespace brindok_core::queue

namespace brindok_core::device {

// One entry of the queue request: one queue per priority, from one family
// (`queue::family::QueueFamily::index()` of a chosen one).
struct QueueCreateInfo {
    std::uint32_t queue_family_index;
    std::vector<float> queue_priorities;
    // VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT asks for protected queues, which
    // are then fetched with vkGetDeviceQueue2.
    VkDeviceQueueCreateFlags flags = 0;
};

class Device;

// The new device and its queues: in request order, and within a request by
// queue index. The queue kind sits above the device (it is made from one),
// so using the queues takes its header, brindok_core/queue/queue.hpp.
struct DeviceData {
    util::Shared<Device> device;
    std::vector<util::Shared<queue::Queue>> queues;
};

// Not externally synchronised in any call the library makes, so the handle
// is plain. Always held through `util::Shared<Device>`.
class Device : public util::handle::HandleBase<Device> {
public:
    // `extensions` are zero-terminated names, read during the call; the
    // device is made without layers. `features` may be a plain
    // VkPhysicalDeviceFeatures (core features only). The records of Vulkan
    // 1.1 to 1.3 that enable anything are chained to the create info; such a
    // request is first checked against `supported_features()`, and a
    // feature the device lacks (a version above the device's or the
    // instance's included) is ERROR_FEATURE_NOT_PRESENT without a call.
    // Core features alone go to the driver, which answers for them; an
    // extension the device does not offer is ERROR_EXTENSION_NOT_PRESENT.
    // The device and its queues share a page of their own, whatever object
    // arena the caller has placed.
    [[nodiscard]] static std::expected<DeviceData, error::DeviceError> create(
        physical_device::PhysicalDevice physical_device, std::span<const QueueCreateInfo> queues,
        std::span<const char* const> extensions, const physical_device::features::DeviceFeatures& features,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Waits for the device to be idle, then destroys it. The device goes
    // either way; a failed wait is reported (platform::report_failure: on
    // standard error, and the program ends non-zero).
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    [[nodiscard]] std::expected<void, error::DeviceWaitError> wait_idle() const;

    VkDevice handle() const noexcept { return device_; }
    // The core device-level entry points of this device; those of versions
    // above the instance's `api_version()` are stubs.
    const dispatch::DeviceTable& table() const noexcept { return table_; }
    // The VK_KHR_swapchain entry points; stubs unless the extension is enabled.
    const dispatch::KhrSwapchainTable& swapchain_table() const noexcept { return swapchain_table_; }
    const physical_device::PhysicalDevice& physical_device() const noexcept { return physical_device_; }
    // The features the device was created with.
    const physical_device::features::DeviceFeatures& enabled_features() const noexcept {
        return enabled_features_;
    }
    // How many queues of `queue_family_index` the device was created with
    // under `flags`; 0 for a family it was not asked for.
    std::uint32_t queue_count(std::uint32_t queue_family_index, VkDeviceQueueCreateFlags flags = 0) const noexcept;
    const util::Shared<instance::Instance>& instance() const noexcept {
        return physical_device_.instance();
    }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    // One family's queues as the device was created with them.
    struct QueueFamilyRequest {
        std::uint32_t queue_family_index;
        std::uint32_t queue_count;
        VkDeviceQueueCreateFlags flags;
    };

    Device(physical_device::PhysicalDevice physical_device, VkDevice device,
           memory::host::HostMemoryAllocator host_memory_allocator,
           std::vector<QueueFamilyRequest> queue_requests,
           const physical_device::features::DeviceFeatures& enabled_features);

    physical_device::PhysicalDevice physical_device_;  // parent first, destroyed last
    VkDevice device_;
    dispatch::DeviceTable table_;
    dispatch::KhrSwapchainTable swapchain_table_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
    std::vector<QueueFamilyRequest> queue_requests_;
    physical_device::features::DeviceFeatures enabled_features_;
};

}  // namespace brindok_core::device

BRINDOK_SHARED_EXTERN(brindok_core::device::Device);

template <>
struct fmt::formatter<brindok_core::device::Device>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::device::Device& device, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::device::DeviceData>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::device::DeviceData& data, fmt::format_context& ctx) const;
};
