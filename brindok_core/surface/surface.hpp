// `Surface`: owns a VkSurfaceKHR that the window surface bridge created,
// keeps its instance alive, and answers the per-physical-device questions
// that swapchain set-up asks of it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/surface/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::surface {

// A plain owned value, unlike the shared objects of the library: the bridge
// returns it, the program queries it and then moves it into
// `Swapchain::create`. Moving leaves an empty surface that destroys nothing.
// The handle is not in a Vutex: the queries need no external
// synchronisation, and the library runs on one thread.
class Surface : public util::handle::HandleBase<Surface> {
public:
    // Takes over `surface`, which must have been created from `instance`;
    // the caller must not destroy it.
    [[nodiscard]] static Surface from_existing(
        util::Shared<instance::Instance> instance, VkSurfaceKHR surface,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    Surface(Surface&& other) noexcept;
    Surface& operator=(Surface&&) = delete;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // vkDestroySurfaceKHR first; the instance owner goes afterwards.
    ~Surface();

    // Whether `queue_family_index` of `physical_device` can present here. An
    // index that is not below the device's queue family count is
    // `QueueFamilyIndexOutOfBounds`, without asking the surface.
    [[nodiscard]] std::expected<bool, error::SurfaceSupportError> physical_device_surface_support(
        const physical_device::PhysicalDevice& physical_device,
        std::uint32_t queue_family_index) const;
    [[nodiscard]] std::expected<VkSurfaceCapabilitiesKHR, error::SurfaceQueryError>
    physical_device_surface_capabilities(const physical_device::PhysicalDevice& physical_device) const;
    // In the driver's order.
    [[nodiscard]] std::expected<std::vector<VkSurfaceFormatKHR>, error::SurfaceQueryError>
    physical_device_surface_formats(const physical_device::PhysicalDevice& physical_device) const;
    // In the driver's order.
    [[nodiscard]] std::expected<std::vector<VkPresentModeKHR>, error::SurfaceQueryError>
    physical_device_surface_present_modes(const physical_device::PhysicalDevice& physical_device) const;

    VkSurfaceKHR handle() const noexcept { return surface_; }
    VkSurfaceKHR operator*() const noexcept { return surface_; }
    const util::Shared<instance::Instance>& instance() const noexcept { return instance_; }
    // The VK_KHR_surface entry points: the instance's own table.
    const dispatch::KhrSurfaceTable& loader() const noexcept { return instance_->surface_table(); }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    Surface(util::Shared<instance::Instance> instance, VkSurfaceKHR surface,
            memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : instance_(std::move(instance)),
          surface_(surface),
          host_memory_allocator_(host_memory_allocator) {}

    util::Shared<instance::Instance> instance_;  // parent first, destroyed last
    VkSurfaceKHR surface_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

// The debug rendering of an extension's entry-point table: the table's name
// and the handle it was loaded for, "KhrSurfaceTable { instance: <INSTANCE 0x…> }".
struct LoaderFormat {
    std::string_view table;
    std::string_view owner_field;
    util::fmt::HandleFormat owner;
};

}  // namespace brindok_core::surface

BRINDOK_SHARED_EXTERN(brindok_core::surface::Surface);

template <>
struct fmt::formatter<brindok_core::surface::LoaderFormat>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::surface::LoaderFormat& loader,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::surface::Surface>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::surface::Surface& surface,
                                         fmt::format_context& ctx) const;
};
