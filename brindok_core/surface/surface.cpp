/*
 * Wraps a raw window surface handle, destroys it once, and answers what a physical device can do
 * with it. Each query passes the handle to the instance-level entry points returned by loader()
 * and turns a result other than VK_SUCCESS into the matching error enum. The two list queries go
 * through count_then_fill, while the support and capabilities queries read one fixed-size value.
 * Since destruction also goes through loader(), the instance has to outlive the handle.
 */
#include "brindok_core/surface/surface.hpp"

#include <utility>

#include "brindok_core/util/count_then_fill.hpp"

namespace brindok_core::surface {
// The handle is not checked: a null one gives a surface whose destructor does nothing.
Surface Surface::from_existing(util::Shared<instance::Instance> instance, VkSurfaceKHR surface,
                               memory::host::HostMemoryAllocator host_memory_allocator) {
    return Surface(std::move(instance), surface, host_memory_allocator);
}

// Exchanging the handle for null leaves one owner, so of the two destructors that eventually run
// only one destroys the surface.
Surface::Surface(Surface&& other) noexcept
    : instance_(std::move(other.instance_)),
      surface_(std::exchange(other.surface_, VK_NULL_HANDLE)),
      host_memory_allocator_(other.host_memory_allocator_) {}

Surface::~Surface() {
    // This test comes before loader(), which reads through instance_, a member the move has
    // already handed on.
    if (surface_ == VK_NULL_HANDLE) return;  // moved from
    // Vulkan wants callbacks compatible with those used at creation, so the allocator given to
    // from_existing must be the one the surface was created with.
    loader().vkDestroySurfaceKHR(instance_->handle(), surface_, host_memory_allocator_.as_ref());
}

std::expected<bool, error::SurfaceSupportError> Surface::physical_device_surface_support(
    const physical_device::PhysicalDevice& physical_device, std::uint32_t queue_family_index) const {
    // Asked directly: a device without any queue family simply has no valid index.
    std::uint32_t family_count = 0;
    // With a null array Vulkan writes only the count. The table comes from the physical device's
    // own instance.
    physical_device.instance()->table().vkGetPhysicalDeviceQueueFamilyProperties(
        physical_device.handle(), &family_count, nullptr);
    // Vulkan requires an index below the count, so it is tested before the call. With 3 families,
    // 0 to 2 pass and 3 is refused; with a count of 0 every index is refused.
    if (queue_family_index >= family_count) {
        return std::unexpected(error::SurfaceSupportError::QueueFamilyIndexOutOfBounds);
    }
    VkBool32 supported = VK_FALSE;
    const VkResult result = loader().vkGetPhysicalDeviceSurfaceSupportKHR(
        physical_device.handle(), queue_family_index, surface_, &supported);
    if (result != VK_SUCCESS) return std::unexpected(error::SurfaceSupportError::from(result));
    // False is a successful answer meaning the family cannot present; callers must keep it apart
    // from the error case.
    return supported != VK_FALSE;
}

std::expected<VkSurfaceCapabilitiesKHR, error::SurfaceQueryError> Surface::physical_device_surface_capabilities(
    const physical_device::PhysicalDevice& physical_device) const {
    VkSurfaceCapabilitiesKHR capabilities{};
    const VkResult result = loader().vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
        physical_device.handle(), surface_, &capabilities);
    if (result != VK_SUCCESS) return std::unexpected(error::SurfaceQueryError::from(result));
    return capabilities;
}

std::expected<std::vector<VkSurfaceFormatKHR>, error::SurfaceQueryError> Surface::physical_device_surface_formats(
    const physical_device::PhysicalDevice& physical_device) const {
    // The lambda serves both steps of Vulkan's enumeration: a null data pointer asks for the
    // count, a buffer gets the elements.
    auto formats =
        util::count_then_fill<VkSurfaceFormatKHR>([&](std::uint32_t* count, VkSurfaceFormatKHR* data) {
            return loader().vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device.handle(), surface_,
                                                                 count, data);
        });
    if (!formats) return std::unexpected(error::SurfaceQueryError::from(formats.error()));
    // Moving out of the local expected hands over the vector's buffer instead of copying the
    // formats.
    return std::move(*formats);
}

std::expected<std::vector<VkPresentModeKHR>, error::SurfaceQueryError>
Surface::physical_device_surface_present_modes(
    const physical_device::PhysicalDevice& physical_device) const {
    auto modes =
        util::count_then_fill<VkPresentModeKHR>([&](std::uint32_t* count, VkPresentModeKHR* data) {
            return loader().vkGetPhysicalDeviceSurfacePresentModesKHR(physical_device.handle(),
                                                                      surface_, count, data);
        });
    if (!modes) return std::unexpected(error::SurfaceQueryError::from(modes.error()));
    return std::move(*modes);
}

}  // namespace brindok_core::surface

// The field name is data, so one formatter serves tables owned by an instance and tables owned by
// a device.
fmt::format_context::iterator fmt::formatter<brindok_core::surface::LoaderFormat>::format(
    const brindok_core::surface::LoaderFormat& loader, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), loader.table)
        .field(loader.owner_field, loader.owner)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::surface::Surface>::format(
    const brindok_core::surface::Surface& surface, fmt::format_context& ctx) const {
    using brindok_core::util::fmt::format_handle;
    // The instance is dereferenced for the loader field, so the surface must still hold it when
    // printed.
    return brindok_core::util::fmt::debug_record(ctx.out(), "Surface")
        .field("instance", surface.instance())
        .field("loader", brindok_core::surface::LoaderFormat{
                             "KhrSurfaceTable", "instance", format_handle(surface.instance()->handle())})
        .field("surface", surface.handle())
        .field("host_memory_allocator", surface.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::surface::Surface);
