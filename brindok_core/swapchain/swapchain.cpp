/*
 * Creates a swapchain, wraps its images, and converts failed acquire and present results into
 * errors. Creation fills one Vulkan structure, moves the surface into shared ownership, makes the
 * swapchain, then fetches the images and wraps each with its index. References run one way: images
 * hold the swapchain, which holds the surface and the device. The raw handle gets its owner before
 * the images are fetched, so a failure there still releases it.
 */
#include "brindok_core/swapchain/swapchain.hpp"

#include <utility>

#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/util/count_then_fill.hpp"

namespace brindok_core::swapchain {

// AcquireError has values for TIMEOUT and NOT_READY, so these two, which Vulkan counts as success
// codes, convert here like real errors.
std::expected<error::AcquireResultValue, error::AcquireError> detail::acquire_failed(VkResult result) {
    return std::unexpected(error::AcquireError::from(result));
}

std::expected<bool, queue::error::QueuePresentError> detail::present_failed(VkResult result) {
    return std::unexpected(queue::error::QueuePresentError::from(result));
}

// Writes only the image fields and leaves the rest to create. The extent and layer count are read
// through image_size, so it must hold a size.
void SwapchainCreateImageInfo::add_to_create_info(VkSwapchainCreateInfoKHR& info) const noexcept {
    info.minImageCount = min_image_count;
    info.imageFormat = image_format;
    info.imageColorSpace = image_color_space;
    info.imageExtent = VkExtent2D{image_size->width(), image_size->height()};
    info.imageArrayLayers = image_size->array_layers();
    info.imageUsage = image_usage;
}

// The base is initialised first and takes over the device, so the members below read through
// parent() and not through the moved-from parameter. The cached handle and entry points stay
// usable because the swapchain keeps its device alive.
Swapchain::Swapchain(util::Shared<surface::Surface> surface, util::Shared<device::Device> device,
                     VkSwapchainKHR swapchain,
                     memory::host::HostMemoryAllocator host_memory_allocator) noexcept
    : HandleOwner(std::move(device), swapchain, host_memory_allocator, std::move(surface)),
      retired_(false),
      device_handle_(parent()->handle()),
      acquire_next_image_(parent()->swapchain_table().vkAcquireNextImageKHR),
      queue_present_(parent()->swapchain_table().vkQueuePresentKHR) {}

// Works from its arguments alone. The callbacks must be compatible with those passed to
// vkCreateSwapchainKHR.
void Swapchain::destroy(const device::Device& device, VkSwapchainKHR swapchain,
                        const VkAllocationCallbacks* callbacks) noexcept {
    device.swapchain_table().vkDestroySwapchainKHR(device.handle(), swapchain, callbacks);
}

std::expected<SwapchainData, error::SwapchainError> Swapchain::create(
    util::Shared<device::Device> device, surface::Surface surface,
    const SwapchainCreateInfo& create_info, memory::host::HostMemoryAllocator host_memory_allocator) {
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.pNext = nullptr;
    info.flags = 0;
    // Read before the surface is moved below. The move changes the owner but not the handle value,
    // so info stays correct.
    info.surface = surface.handle();
    info.preTransform = create_info.pre_transform;
    info.compositeAlpha = create_info.composite_alpha;
    info.presentMode = create_info.present_mode;
    info.clipped = create_info.clipped ? VK_TRUE : VK_FALSE;
    info.imageSharingMode = create_info.sharing_mode.sharing_mode();
    // Kept in a local because info stores only a pointer to the indices, which must stay readable
    // until vkCreateSwapchainKHR returns. Vulkan ignores them when the sharing mode is exclusive.
    const auto family_indices = create_info.sharing_mode.indices();
    info.queueFamilyIndexCount = static_cast<std::uint32_t>(family_indices.size());
    info.pQueueFamilyIndices = family_indices.data();
    create_info.image_info.add_to_create_info(info);
    // No earlier swapchain is replaced, so the new one takes over no resources from another.
    info.oldSwapchain = VK_NULL_HANDLE;

    // From here on the surface goes with the swapchain, or with the failure.
    auto shared_surface = util::Shared<surface::Surface>::make(std::move(surface));
    const dispatch::KhrSwapchainTable& loader = device->swapchain_table();

    VkSwapchainKHR handle = VK_NULL_HANDLE;
    const VkResult created =
        loader.vkCreateSwapchainKHR(device->handle(), &info, host_memory_allocator.as_ref(), &handle);
    if (created != VK_SUCCESS) return std::unexpected(error::SwapchainError::from(created));

    // The device is copied, not moved, because the image query and the wrapping loop still use it,
    // and loader refers to a table reached through it. From here an early return drops the last
    // swapchain reference, and the handle is destroyed with it.
    auto swapchain =
        util::Shared<Swapchain>::make(std::move(shared_surface), device, handle, host_memory_allocator);

    // The driver may create more images than minImageCount, so the number is asked for and not
    // assumed.
    const auto images = util::count_then_fill<VkImage>([&](std::uint32_t* count, VkImage* data) {
        return loader.vkGetSwapchainImagesKHR(device->handle(), handle, count, data);
    });
    if (!images) return std::unexpected(error::SwapchainError::from(images.error()));
    const std::vector<VkImage>& handles = *images;

    // Swapchain images are two-dimensional with a single mip level, so only width, height and
    // layers come from the request. Asking for 1280 by 720 with 1 layer gives
    // create(VK_IMAGE_TYPE_2D, 1280, 720, 1, 1, 1).
    const auto& asked = create_info.image_info.image_size;
    const auto size = resource::image::params::ImageSize::create(
        VK_IMAGE_TYPE_2D, asked->width(), asked->height(), 1, asked->array_layers(), 1);
    SwapchainData data{.swapchain = swapchain, .images = {}};
    data.images.reserve(handles.size());
    // The driver's order must be kept: the position here is the index that acquisition returns and
    // presentation expects. Three handles give indices 0, 1 and 2.
    for (std::uint32_t index = 0; index < handles.size(); ++index) {
        // Usage and format are taken from info, so the wrapper describes the image with the same
        // values the swapchain was created with.
        auto image = resource::image::Image::from_existing_borrowed(
            device, handles[index], info.imageUsage, info.imageFormat, size, host_memory_allocator);
        data.images.push_back(image::SwapchainImage::create(swapchain, std::move(image), index));
    }
    return data;
}

}  // namespace brindok_core::swapchain

namespace {

using brindok_core::util::fmt::format_handle;

}  // namespace

// The loader field is built from the device handle, because these entry points belong to the
// device, unlike those of the surface.
fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::Swapchain>::format(
    const brindok_core::swapchain::Swapchain& swapchain, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Swapchain")
        .field("surface", swapchain.surface())
        .field("device", swapchain.device())
        .field("loader", brindok_core::surface::LoaderFormat{
                             "KhrSwapchainTable", "device", format_handle(swapchain.device()->handle())})
        .field("swapchain", swapchain.vutex())
        .field("host_memory_allocator", swapchain.host_memory_allocator())
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::SwapchainCreateImageInfo>::format(
    const brindok_core::swapchain::SwapchainCreateImageInfo& info, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "SwapchainCreateImageInfo")
        .field("min_image_count", info.min_image_count)
        .field("image_format", info.image_format)
        .field("image_color_space", info.image_color_space)
        .field("image_size", info.image_size)
        .field("image_usage", info.image_usage)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::SwapchainCreateInfo>::format(
    const brindok_core::swapchain::SwapchainCreateInfo& info, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "SwapchainCreateInfo")
        .field("image_info", info.image_info)
        .field("sharing_mode", info.sharing_mode)
        .field("pre_transform", info.pre_transform)
        .field("composite_alpha", info.composite_alpha)
        .field("present_mode", info.present_mode)
        .field("clipped", info.clipped)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::AcquireSynchronization>::format(
    const brindok_core::swapchain::AcquireSynchronization& synchronization,
    fmt::format_context& ctx) const {
    using brindok_core::util::fmt::write_debug;
    // A null pointer means that object is not used. At least one must be set, since the last
    // branch dereferences the fence without a test.
    const auto* semaphore = synchronization.semaphore();
    const auto* fence = synchronization.fence();
    // Each write returns the advanced iterator, which has to be carried into the next one to keep
    // the pieces in order.
    auto out = ctx.out();
    if (semaphore && fence) {
        out = fmt::format_to(out, "Both(");
        out = write_debug(out, *semaphore);
        out = fmt::format_to(out, ", ");
        out = write_debug(out, *fence);
    } else if (semaphore) {
        out = fmt::format_to(out, "Semaphore(");
        out = write_debug(out, *semaphore);
    } else {
        out = fmt::format_to(out, "Fence(");
        out = write_debug(out, *fence);
    }
    return fmt::format_to(out, ")");
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::swapchain::Swapchain);
