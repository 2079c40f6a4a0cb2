/*
 * Builds image sizes from typed dimensions or from a Vulkan create info, and writes sizes and mip
 * level choices as text. The typed constructors fix the dimensions their image type does not use
 * at 1 and turn the level choice into a number, so a finished ImageSize holds a plain count.
 * Reading a create info takes the level count as it stands and fails on a zero; the
 * cube-compatible constructor fails when its layer sum overflows.
 */
#include "brindok_core/resource/image/params/params.hpp"

#include <algorithm>
#include <cmath>

namespace brindok_core::resource::image::params {

namespace {

NonZeroU32 resolve_levels(MipmapLevels mipmaps, NonZeroU32 width, NonZeroU32 height,
                          NonZeroU32 depth) noexcept {
    // Only Most has no count, so a Custom count is passed on unchecked, even if it exceeds the
    // full chain.
    if (const auto count = mipmaps.count()) return *count;
    return ImageSize::complete_mipmap_chain_mipmaps(width, height, depth);
}

}  // namespace

NonZeroU32 ImageSize::complete_mipmap_chain_mipmaps(NonZeroU32 width, NonZeroU32 height,
                                                    NonZeroU32 depth) noexcept {
    // In single precision, as the rest of the system computes it. From
    // 2^21 - 1 on, log2f can round up to the next whole number and add a
    // level; no device allows images that large. The largest side is at
    // least 1, so the logarithm lies in [0, 32] and the cast is defined.
    const std::uint32_t largest = std::max({width.get(), height.get(), depth.get()});
    // For 1920 x 1080 the largest side is 1920, its logarithm about 10.9, floored to 10, which
    // makes 11 levels; a 1 x 1 image gives 0 and so 1 level.
    const auto levels =
        static_cast<std::uint32_t>(std::floor(std::log2(static_cast<float>(largest))));
    // The dereference holds because levels is at most 32, so the sum cannot overflow.
    return *NonZeroU32(1).checked_add(levels);
}

ImageSize1D ImageSize::new_1d(NonZeroU32 width, NonZeroU32 array_layers,
                              MipmapLevels mipmaps) noexcept {
    // Array layers play no part in the level count, since they do not shrink from level to level.
    return ImageSize1D(ImageSize(VK_IMAGE_TYPE_1D, width, 1, 1, array_layers,
                                 resolve_levels(mipmaps, width, 1, 1)));
}

ImageSize2D ImageSize::new_2d(NonZeroU32 width, NonZeroU32 height, NonZeroU32 array_layers,
                              MipmapLevels mipmaps) noexcept {
    return ImageSize2D(ImageSize(VK_IMAGE_TYPE_2D, width, height, 1, array_layers,
                                 resolve_levels(mipmaps, width, height, 1)));
}

ImageSize3D ImageSize::new_3d(NonZeroU32 width, NonZeroU32 height, NonZeroU32 depth,
                              MipmapLevels mipmaps) noexcept {
    // Depth halves along the chain like the other sides, so it counts here: 64 x 64 x 256 gives 9
    // levels.
    return ImageSize3D(ImageSize(VK_IMAGE_TYPE_3D, width, height, depth, 1,
                                 resolve_levels(mipmaps, width, height, depth)));
}

std::expected<ImageSize, util::non_zero::NonZeroError> ImageSize::from_image_create_info(
    const VkImageCreateInfo& info) noexcept {
    const auto width = NonZeroU32::from(info.extent.width);
    const auto height = NonZeroU32::from(info.extent.height);
    const auto depth = NonZeroU32::from(info.extent.depth);
    const auto layers = NonZeroU32::from(info.arrayLayers);
    const auto levels = NonZeroU32::from(info.mipLevels);
    // One error stands for all five fields and does not tell which was zero. Whether the extent
    // suits imageType is not checked.
    if (!width || !height || !depth || !layers || !levels) {
        return std::unexpected(util::non_zero::NonZeroError::Zero);
    }
    return ImageSize(info.imageType, *width, *height, *depth, *layers, *levels);
}

std::expected<ImageSizeCubeCompatible, ImageSizeError> ImageSizeCubeCompatible::create(
    NonZeroU32 width, std::uint32_t array_layers, MipmapLevels mipmaps) noexcept {
    // 0 gives 6 layers and 6 gives 12; the largest value that still fits is 4294967289.
    const std::optional<NonZeroU32> layers = NonZeroU32(6).checked_add(array_layers);
    if (!layers) return std::unexpected(ImageSizeError::TooManyArrayLayers);
    // Goes through ImageSize::create because the constructor of ImageSize is private and this
    // class is not its friend.
    return ImageSizeCubeCompatible(ImageSize::create(VK_IMAGE_TYPE_2D, width, width, 1, *layers,
                                                     resolve_levels(mipmaps, width, width, 1)));
}

}  // namespace brindok_core::resource::image::params

fmt::format_context::iterator
fmt::formatter<brindok_core::resource::image::params::MipmapLevels>::format(
    brindok_core::resource::image::params::MipmapLevels levels, fmt::format_context& ctx) const {
    using Kind = brindok_core::resource::image::params::MipmapLevels::Kind;
    // Decides by kind, not by count: One, Most and Custom(1) all store 1 but print differently.
    switch (levels.kind_) {
        case Kind::One: return fmt::format_to(ctx.out(), "One");
        case Kind::Most: return fmt::format_to(ctx.out(), "Most");
        case Kind::Custom: break;
    }
    return fmt::format_to(ctx.out(), "Custom({})", levels.mipmaps_);
}

fmt::format_context::iterator fmt::formatter<brindok_core::resource::image::params::ImageSize>::format(
    const brindok_core::resource::image::params::ImageSize& size, fmt::format_context& ctx) const {
    // Also supplies the inner part of the typed sizes' text, whose formatter prints size() with
    // {:?}.
    return brindok_core::util::fmt::debug_record(ctx.out(), "ImageSize")
        .field("image_type", size.image_type())
        .field("width", size.width())
        .field("height", size.height())
        .field("depth", size.depth())
        .field("array_layers", size.array_layers())
        .field("mipmap_levels", size.mipmap_levels())
        .finish();
}
