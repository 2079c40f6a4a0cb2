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
#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::device {

// One entry of the queue request: one queue per priority, from one family.
struct QueueCreateInfo {
    std::uint32_t queue_family_index;
    std::vector<float> queue_priorities;
};

class Device;

// The new device and its queues: in request order, and within a request by
// queue index.
struct DeviceData {
    util::Shared<Device> device;
    std::vector<util::Shared<queue::Queue>> queues;
};

// Not externally synchronised in any call the library makes, so the handle
// is plain. Always held through `util::Shared<Device>`.
class Device : public util::handle::HandleBase<Device> {
public:
    // `extensions` are zero-terminated names, read during the call; the
    // device is made without layers.
    [[nodiscard]] static std::expected<DeviceData, error::DeviceError> create(
        physical_device::PhysicalDevice physical_device, std::span<const QueueCreateInfo> queues,
        std::span<const char* const> extensions, const VkPhysicalDeviceFeatures& features,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Waits for the device to be idle, then destroys it. The device goes
    // either way; a failed wait is reported (platform::report_failure: on
    // standard error, and the program ends non-zero).
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    [[nodiscard]] std::expected<void, error::DeviceWaitError> wait_idle() const;

    VkDevice handle() const noexcept { return device_; }
    // The core device-level entry points of this device.
    const dispatch::DeviceTable& table() const noexcept { return table_; }
    // The VK_KHR_swapchain entry points; stubs unless the extension is enabled.
    const dispatch::KhrSwapchainTable& swapchain_table() const noexcept { return swapchain_table_; }
    const physical_device::PhysicalDevice& physical_device() const noexcept { return physical_device_; }
    const util::Shared<instance::Instance>& instance() const noexcept {
        return physical_device_.instance();
    }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    Device(physical_device::PhysicalDevice physical_device, VkDevice device,
           memory::host::HostMemoryAllocator host_memory_allocator);

    physical_device::PhysicalDevice physical_device_;  // parent first, destroyed last
    VkDevice device_;
    dispatch::DeviceTable table_;
    dispatch::KhrSwapchainTable swapchain_table_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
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
