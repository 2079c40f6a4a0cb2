/*
 * Creates Vulkan image views and prints them as debug text. ImageView::create takes a
 * MixedDynImage, which pairs either kind of owner with a plain pointer to the image inside, calls
 * Vulkan on that image's device, and moves the owner into the new ImageView, so that the image
 * outlives its view. destroy finds the same device again through the image. The formatters print
 * both types, the swizzle through a small local wrapper.
 */
#include "brindok_core/view/view.hpp"

#include <limits>
#include <string_view>

#include "brindok_core/swapchain/image.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok_core::resource::image::view {

namespace {

using SwapchainImage = swapchain::image::SwapchainImage;

// The image type a view of `view_type` sees; none for a type outside the
// seven core ones.
std::optional<VkImageType> image_type_of(VkImageViewType view_type) noexcept {
    // Arrays and cubes take the dimension of their layers: a CUBE_ARRAY view gives 2D, because
    // cube faces are 2D array layers.
    switch (view_type) {
        case VK_IMAGE_VIEW_TYPE_1D:
        case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
            return VK_IMAGE_TYPE_1D;
        case VK_IMAGE_VIEW_TYPE_2D:
        case VK_IMAGE_VIEW_TYPE_2D_ARRAY:
        case VK_IMAGE_VIEW_TYPE_CUBE:
        case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
            return VK_IMAGE_TYPE_2D;
        case VK_IMAGE_VIEW_TYPE_3D:
            return VK_IMAGE_TYPE_3D;
        default:
            return std::nullopt;
    }
}

// The pointer leads to the object the owner shares, not into the Shared itself, so it stays good
// when the owner is moved; for a swapchain image it goes one step further, to the inner image.
const Image* image_of(const util::Shared<Image>& image) noexcept { return image.get(); }
const Image* image_of(const util::Shared<SwapchainImage>& image) noexcept {
    return &image->image();
}

}  // namespace

// image_ reads owner_ and not the parameter, which is moved from by then. This works because
// owner_ is declared before image_ and so is initialised first; swapping the members would read an
// unset variant.
MixedDynImage::MixedDynImage(util::Shared<Image> image) noexcept
    : owner_(std::move(image)), image_(image_of(std::get<0>(owner_))) {}

MixedDynImage::MixedDynImage(util::Shared<SwapchainImage> image) noexcept
    : owner_(std::move(image)), image_(image_of(std::get<1>(owner_))) {}

// The raw pointer can be copied member by member, since a copy shares the same owner object and so
// the same image. Defaulted here, where SwapchainImage is complete for the variant.
MixedDynImage::MixedDynImage(const MixedDynImage& other) noexcept = default;
MixedDynImage::MixedDynImage(MixedDynImage&& other) noexcept = default;
MixedDynImage& MixedDynImage::operator=(const MixedDynImage& other) noexcept = default;
MixedDynImage& MixedDynImage::operator=(MixedDynImage&& other) noexcept = default;
MixedDynImage::~MixedDynImage() = default;

std::expected<util::Shared<ImageView>, ImageViewError> ImageView::create(
    MixedDynImage image, const params::ImageViewRange& range, std::optional<VkFormat> format,
    const VkComponentMapping& component_mapping, VkImageAspectFlags aspect_mask,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const params::ImageSubresourceSlice slice = range.slice();
    // Checked before the create call, so that the driver never sees a view
    // type it does not know.
    const std::optional<VkImageType> image_type = image_type_of(slice.view_type);
    if (!image_type) [[unlikely]] platform::fatal("internal error: entered unreachable code");

    const Image& viewed = *image;
    const params::ImageSubresourceRange subresource_range =
        params::ImageSubresourceRange::from_slice(aspect_mask, slice);
    // The format is settled here: the requested one or else the image's own. The ImageView later
    // stores info.format, so it reports the format Vulkan was given even when none was requested.
    const VkImageViewCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .image = viewed.handle(),
        .viewType = slice.view_type,
        .format = format.value_or(viewed.format()),
        .components = component_mapping,
        .subresourceRange = subresource_range.to_vk(),
    };
    const device::Device& device = *viewed.device();
    VkImageView view = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateImageView(device.handle(), &info,
                                                             host_memory_allocator.as_ref(), &view);
    if (result != VK_SUCCESS) return std::unexpected(ImageViewError::from(result));

    // The range's factories let no zero count through.
    const auto layers = util::non_zero::NonZeroU32::from(slice.array_layers);
    const auto levels = util::non_zero::NonZeroU32::from(slice.mipmap_levels);
    if (!layers || !levels) [[unlikely]] platform::fatal("internal error: entered unreachable code");
    // A view of 3 layers and 2 levels from base level 1 of a 1024x512 image gets 1024x512 with 3
    // layers and 2 levels, not 512x256.
    const params::ImageSize& size = viewed.size();
    const params::ImageSize subresource_image_size = params::ImageSize::create(
        *image_type, size.width(), size.height(), size.depth(), *layers, *levels);
    // From here the ImageView owns the handle. It takes the allocator too, since Vulkan wants
    // callbacks compatible with those of the creation when the view is destroyed.
    return util::Shared<ImageView>::make(std::move(image), view, info.format, component_mapping,
                                         subresource_range, subresource_image_size,
                                         host_memory_allocator);
}

void ImageView::destroy(const Image& image, VkImageView view,
                        const VkAllocationCallbacks* callbacks) noexcept {
    const device::Device& device = *image.device();
    device.table().vkDestroyImageView(device.handle(), view, callbacks);
}

}  // namespace brindok_core::resource::image::view

namespace {

namespace params = brindok_core::resource::image::params;
namespace view = brindok_core::resource::image::view;
using brindok_core::util::fmt::debug_record;

// "VkComponentMapping { r: 0, g: 0, b: 0, a: 0 }", swizzles as numbers.
struct ComponentMappingDebug {
    VkComponentMapping mapping;
};

}  // namespace

// Has to stand before the ImageView formatter, which uses it: a specialisation must be declared
// before its first use.
template <>
struct fmt::formatter<ComponentMappingDebug> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const ComponentMappingDebug& components, fmt::format_context& ctx) const {
        return debug_record(ctx.out(), "VkComponentMapping")
            .field("r", components.mapping.r)
            .field("g", components.mapping.g)
            .field("b", components.mapping.b)
            .field("a", components.mapping.a)
            .finish();
    }
};

fmt::format_context::iterator fmt::formatter<view::MixedDynImage>::format(
    const view::MixedDynImage& image, fmt::format_context& ctx) const {
    // Null means a library image is held. Of the two stars, the first gives the Shared and the
    // second the SwapchainImage.
    if (const auto* owner = image.try_swapchain_image()) {
        return fmt::format_to(ctx.out(), "SwapchainImage({:?})", **owner);
    }
    return fmt::format_to(ctx.out(), "Image({:?})", *image);
}

fmt::format_context::iterator fmt::formatter<view::ImageView>::format(
    const view::ImageView& view, fmt::format_context& ctx) const {
    return debug_record(ctx.out(), "ImageView")
        .field("image", view.image())
        .field("view", view.handle())
        .field("format", view.format())
        .field("component_mapping", ComponentMappingDebug{view.component_mapping()})
        .field("subresource_range", view.subresource_range())
        .field("subresource_image_size", view.subresource_image_size())
        .field("host_memory_allocator", view.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::resource::image::view::ImageView);
