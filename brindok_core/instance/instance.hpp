// `Instance`: a VkInstance with its instance-level entry points, made from
// an `Entry`, which it keeps alive (and with it the loader library).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/entry/entry.hpp"
#include "brindok_core/instance/debug.hpp"
#include "brindok_core/instance/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::physical_device {
class PhysicalDevice;
}  // namespace brindok_core::physical_device

namespace brindok_core::instance {

struct ApplicationInfo {
    std::string application_name;
    std::string engine_name;
    util::fmt::VkVersion application_version;
    util::fmt::VkVersion engine_version;
    util::fmt::VkVersion api_version;
};

// The debug report callback an instance installed, with the entry points
// that destroy it.
struct InstanceDebug {
    dispatch::ExtDebugReportTable loader;
    VkDebugReportCallbackEXT callback;
    memory::host::HostMemoryAllocator host_memory_allocator;
};

// Not externally synchronised in any call the library makes, so the handle
// is plain. Always held through `util::Shared<Instance>`.
class Instance : public util::handle::HandleBase<Instance> {
public:
    // `layers` and `extensions` are only read during the call. A zero byte
    // inside the application or engine name is `NulError`, before any
    // Vulkan call. If the debug callback cannot be created, the new
    // VkInstance is destroyed again before the error is returned. `flags`
    // go to VkInstanceCreateInfo (0, except for portability enumeration on
    // macOS).
    [[nodiscard]] static std::expected<util::Shared<Instance>, error::InstanceError> create(
        entry::Entry entry, const ApplicationInfo& application_info,
        std::span<const char* const> layers, std::span<const char* const> extensions,
        memory::host::HostMemoryAllocator host_memory_allocator,
        debug::DebugCallback debug_callback = debug::DebugCallback::None(), VkInstanceCreateFlags flags = 0);

    // The callback first, then the instance; the entry goes last.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // One `PhysicalDevice` per device, in the driver's order; each keeps the
    // instance alive. The physical device sits above the instance: using the
    // list takes brindok_core/physical_device/physical_device.hpp.
    [[nodiscard]] static std::expected<std::vector<physical_device::PhysicalDevice>,
                                       error::PhysicalDeviceEnumerationError>
    physical_devices(const util::Shared<Instance>& instance);

    VkInstance handle() const noexcept { return instance_; }
    const entry::Entry& entry() const noexcept { return entry_; }
    // The core instance-level entry points of this instance, those of
    // versions above `api_version()` stubs.
    const dispatch::InstanceTable& table() const noexcept { return table_; }
    // The VK_KHR_surface entry points; stubs unless the extension is enabled.
    const dispatch::KhrSurfaceTable& surface_table() const noexcept { return surface_table_; }
    // The VK_EXT_debug_utils entry points (messengers, object names,
    // labels); stubs, not looked up, unless the instance enables the
    // extension.
    const dispatch::ExtDebugUtilsTable& debug_utils_table() const noexcept { return debug_utils_table_; }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }
    const std::optional<InstanceDebug>& debug() const noexcept { return debug_; }
    // The Vulkan version the instance was created for (`api_version` of its
    // application info; 0 counts as v1.0.0): the highest one its devices
    // may be used at.
    util::fmt::VkVersion api_version() const noexcept { return api_version_; }

private:
    friend util::SharedAccess;
    Instance(entry::Entry entry, VkInstance instance, const dispatch::InstanceTable& table,
             memory::host::HostMemoryAllocator host_memory_allocator,
             std::optional<InstanceDebug> debug, util::fmt::VkVersion api_version,
             const dispatch::ExtDebugUtilsTable& debug_utils_table);

    entry::Entry entry_;  // destroyed last: it keeps the loader open
    VkInstance instance_;
    dispatch::InstanceTable table_;
    dispatch::KhrSurfaceTable surface_table_;
    dispatch::ExtDebugUtilsTable debug_utils_table_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
    std::optional<InstanceDebug> debug_;
    util::fmt::VkVersion api_version_;
};

}  // namespace brindok_core::instance

BRINDOK_SHARED_EXTERN(brindok_core::instance::Instance);

template <>
struct fmt::formatter<brindok_core::instance::ApplicationInfo>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::ApplicationInfo& info, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::instance::InstanceDebug>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::InstanceDebug& instance_debug,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::instance::Instance>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::Instance& instance, fmt::format_context& ctx) const;
};
