// The view-range types: which mip levels and array layers of an image a view
// shows, with its view type, and the Vulkan subresource range made from them.
#pragma once

#include <cstdint>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::resource::image::params {

// Which mip levels and layers a view shows, with its view type.
struct ImageSubresourceSlice {
    VkImageViewType view_type;
    std::uint32_t mipmap_levels_base;
    std::uint32_t mipmap_levels;
    std::uint32_t array_layers_base;
    std::uint32_t array_layers;

    friend constexpr bool operator==(const ImageSubresourceSlice&,
                                     const ImageSubresourceSlice&) noexcept = default;
};

// A view's type and range stated together; the view type and layer count
// follow from the kind (a cube has 6 layers, a cube array 6 per cube, a 1D,
// 2D or 3D view one). Level and layer counts must not be 0.
class ImageViewRange {
public:
    enum class Kind : std::uint8_t {
        Type1D, Type1DArray, Type2D, Type2DArray, TypeCube, TypeCubeArray, Type3D, Custom,
    };

    static ImageViewRange Type1D(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                                 std::uint32_t array_layers_base);
    static ImageViewRange Type1DArray(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base, std::uint32_t array_layers);
    static ImageViewRange Type2D(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                                 std::uint32_t array_layers_base);
    static ImageViewRange Type2DArray(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base, std::uint32_t array_layers);
    static ImageViewRange TypeCube(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                                   std::uint32_t array_layers_base);
    // `array_layers_mult` cubes of 6 layers each.
    static ImageViewRange TypeCubeArray(std::uint32_t mipmap_levels_base,
                                        std::uint32_t mipmap_levels,
                                        std::uint32_t array_layers_base,
                                        std::uint32_t array_layers_mult);
    static ImageViewRange Type3D(std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels);
    static ImageViewRange Custom(VkImageViewType view_type, std::uint32_t mipmap_levels_base,
                                 std::uint32_t mipmap_levels, std::uint32_t array_layers_base,
                                 std::uint32_t array_layers);

    Kind kind() const noexcept { return kind_; }

    ImageSubresourceSlice slice() const noexcept;
    operator ImageSubresourceSlice() const noexcept { return slice(); }

    friend bool operator==(const ImageViewRange&, const ImageViewRange&) noexcept = default;

private:
    friend struct ::fmt::formatter<ImageViewRange>;
    ImageViewRange(Kind kind, VkImageViewType view_type, std::uint32_t mipmap_levels_base,
                   std::uint32_t mipmap_levels, std::uint32_t array_layers_base,
                   std::uint32_t array_layers);

    Kind kind_;
    VkImageViewType view_type_;
    std::uint32_t mipmap_levels_base_;
    std::uint32_t mipmap_levels_;
    std::uint32_t array_layers_base_;
    std::uint32_t array_layers_;
};

// A slice's range with the aspects it covers: what goes into a view's
// create info, a barrier or a clear.
struct ImageSubresourceRange {
    VkImageAspectFlags aspect_mask;
    std::uint32_t mipmap_levels_base;
    std::uint32_t mipmap_levels;
    std::uint32_t array_layers_base;
    std::uint32_t array_layers;

    static constexpr ImageSubresourceRange from_slice(VkImageAspectFlags aspect_mask,
                                                      const ImageSubresourceSlice& slice) noexcept {
        return {aspect_mask, slice.mipmap_levels_base, slice.mipmap_levels,
                slice.array_layers_base, slice.array_layers};
    }
    static constexpr ImageSubresourceRange from_vk(const VkImageSubresourceRange& range) noexcept {
        return {range.aspectMask, range.baseMipLevel, range.levelCount, range.baseArrayLayer,
                range.layerCount};
    }
    static constexpr ImageSubresourceRange from_image_view_create_info(
        const VkImageViewCreateInfo& info) noexcept {
        return from_vk(info.subresourceRange);
    }

    constexpr VkImageSubresourceRange to_vk() const noexcept {
        return {aspect_mask, mipmap_levels_base, mipmap_levels, array_layers_base, array_layers};
    }
    constexpr operator VkImageSubresourceRange() const noexcept { return to_vk(); }

    friend constexpr bool operator==(const ImageSubresourceRange&,
                                     const ImageSubresourceRange&) noexcept = default;
};

// A VkImageSubresourceRange in a wrapper of its exact layout, so that a
// list of them goes to Vulkan as it is (`util::transparent::transmute_slice`).
class ImageSubresourceRangeTransparent {
public:
    using transparent_inner = VkImageSubresourceRange;

    static constexpr ImageSubresourceRangeTransparent create(const ImageSubresourceRange& range) noexcept {
        return ImageSubresourceRangeTransparent(range.to_vk());
    }
    static constexpr ImageSubresourceRangeTransparent from_raw(const VkImageSubresourceRange& range) noexcept {
        return ImageSubresourceRangeTransparent(range);
    }

    constexpr const VkImageSubresourceRange& raw() const noexcept { return range_; }
    constexpr VkImageSubresourceRange& raw() noexcept { return range_; }

private:
    constexpr explicit ImageSubresourceRangeTransparent(const VkImageSubresourceRange& range) noexcept
        : range_(range) {}

    VkImageSubresourceRange range_;
};

}  // namespace brindok_core::resource::image::params

// "ImageSubresourceSlice { view_type: 1, mipmap_levels_base: 0, … }"
template <>
struct fmt::formatter<brindok_core::resource::image::params::ImageSubresourceSlice>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::resource::image::params::ImageSubresourceSlice& slice,
        fmt::format_context& ctx) const;
};

// "ImageViewRange(Type2D { mipmap_levels_base: 0, mipmap_levels: 1, array_layers_base: 0 })"
template <>
struct fmt::formatter<brindok_core::resource::image::params::ImageViewRange>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::resource::image::params::ImageViewRange& range,
        fmt::format_context& ctx) const;
};

// "ImageSubresourceRange { aspect_mask: 1, mipmap_levels_base: 0, … }"
template <>
struct fmt::formatter<brindok_core::resource::image::params::ImageSubresourceRange>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::resource::image::params::ImageSubresourceRange& range,
        fmt::format_context& ctx) const;
};
