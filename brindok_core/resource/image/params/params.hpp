// The values a new image's create info is built from: its size and mip
// chain, its sample count and creation flags, its tiling and initial layout.
// Plain values that turn themselves into Vulkan create-info fields.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/non_zero.hpp"

namespace brindok_core::resource::image::params {

using util::non_zero::NonZeroU32;

// A size that cannot be made: its layer count would not fit in 32 bits.
BRINDOK_ERROR_ENUM(ImageSizeError,
    (TooManyArrayLayers, "The array layer count does not fit in 32 bits"));

// How many mip levels a new size gets.
class MipmapLevels {
public:
    static constexpr MipmapLevels One() noexcept { return MipmapLevels(Kind::One, 1); }
    // The complete chain, resolved by the size constructor.
    static constexpr MipmapLevels Most() noexcept { return MipmapLevels(Kind::Most, 1); }
    static constexpr MipmapLevels Custom(NonZeroU32 mipmaps) noexcept {
        return MipmapLevels(Kind::Custom, mipmaps);
    }

    // 1 for One, none for Most, the count for Custom.
    constexpr std::optional<NonZeroU32> count() const noexcept {
        if (kind_ == Kind::Most) return std::nullopt;
        return mipmaps_;
    }

    friend constexpr bool operator==(MipmapLevels, MipmapLevels) noexcept = default;

private:
    friend struct ::fmt::formatter<MipmapLevels>;
    enum class Kind : std::uint8_t { One, Most, Custom };

    constexpr MipmapLevels(Kind kind, NonZeroU32 mipmaps) noexcept
        : kind_(kind), mipmaps_(mipmaps) {}

    Kind kind_;
    NonZeroU32 mipmaps_;  // 1 for Most, which the size resolves
};

class ImageSize1D;
class ImageSize2D;
class ImageSize3D;

// The extent, layer count and mip level count of an image, none of them 0.
// The fields are stored as given; keeping them consistent with the image
// type is the caller's part (height and depth 1 for 1D, depth 1 for 2D, one
// layer for 3D).
class ImageSize {
public:
    static constexpr ImageSize create(VkImageType image_type, NonZeroU32 width, NonZeroU32 height,
                                      NonZeroU32 depth, NonZeroU32 array_layers,
                                      NonZeroU32 mipmap_levels) noexcept {
        return ImageSize(image_type, width, height, depth, array_layers, mipmap_levels);
    }
    static ImageSize1D new_1d(NonZeroU32 width, NonZeroU32 array_layers,
                              MipmapLevels mipmaps) noexcept;
    static ImageSize2D new_2d(NonZeroU32 width, NonZeroU32 height, NonZeroU32 array_layers,
                              MipmapLevels mipmaps) noexcept;
    static ImageSize3D new_3d(NonZeroU32 width, NonZeroU32 height, NonZeroU32 depth,
                              MipmapLevels mipmaps) noexcept;

    // Reads imageType, extent, mipLevels and arrayLayers; a zero among them
    // is an error.
    static std::expected<ImageSize, util::non_zero::NonZeroError> from_image_create_info(
        const VkImageCreateInfo& info) noexcept;

    // floor(log2(max(width, height, depth))) + 1, computed in single precision.
    static NonZeroU32 complete_mipmap_chain_mipmaps(NonZeroU32 width, NonZeroU32 height,
                                                    NonZeroU32 depth) noexcept;

    constexpr VkImageType image_type() const noexcept { return image_type_; }
    constexpr NonZeroU32 width() const noexcept { return width_; }
    constexpr NonZeroU32 height() const noexcept { return height_; }
    constexpr NonZeroU32 depth() const noexcept { return depth_; }
    constexpr NonZeroU32 array_layers() const noexcept { return array_layers_; }
    constexpr NonZeroU32 mipmap_levels() const noexcept { return mipmap_levels_; }

    constexpr VkExtent3D extent() const noexcept { return {width_, height_, depth_}; }
    constexpr explicit operator VkExtent3D() const noexcept { return extent(); }
    constexpr explicit operator VkExtent2D() const noexcept { return {width_, height_}; }

    friend constexpr bool operator==(const ImageSize& a, const ImageSize& b) noexcept {
        return a.image_type_ == b.image_type_ && a.width_ == b.width_ && a.height_ == b.height_ &&
               a.depth_ == b.depth_ && a.array_layers_ == b.array_layers_ &&
               a.mipmap_levels_ == b.mipmap_levels_;
    }

private:
    constexpr ImageSize(VkImageType image_type, NonZeroU32 width, NonZeroU32 height,
                        NonZeroU32 depth, NonZeroU32 array_layers,
                        NonZeroU32 mipmap_levels) noexcept
        : image_type_(image_type),
          width_(width),
          height_(height),
          depth_(depth),
          array_layers_(array_layers),
          mipmap_levels_(mipmap_levels) {}

    VkImageType image_type_;
    NonZeroU32 width_;
    NonZeroU32 height_;
    NonZeroU32 depth_;
    NonZeroU32 array_layers_;
    NonZeroU32 mipmap_levels_;
};

namespace detail {

// A size known to be of one kind; reads as and converts into the plain size.
template <class Self>
class TypedImageSize {
public:
    constexpr const ImageSize& size() const noexcept { return size_; }
    constexpr const ImageSize& operator*() const noexcept { return size_; }
    constexpr const ImageSize* operator->() const noexcept { return &size_; }
    constexpr operator ImageSize() const noexcept { return size_; }

    friend constexpr bool operator==(const Self& a, const Self& b) noexcept {
        return a.size_ == b.size_;
    }

protected:
    constexpr explicit TypedImageSize(ImageSize size) noexcept : size_(size) {}

private:
    ImageSize size_;
};

}  // namespace detail

class ImageSize1D : public detail::TypedImageSize<ImageSize1D> {
    friend class ImageSize;
    using TypedImageSize::TypedImageSize;
};

class ImageSize2D : public detail::TypedImageSize<ImageSize2D> {
    friend class ImageSize;
    friend class ImageSizeCubeCompatible;
    using TypedImageSize::TypedImageSize;
};

class ImageSize3D : public detail::TypedImageSize<ImageSize3D> {
    friend class ImageSize;
    using TypedImageSize::TypedImageSize;
};

// A square 2D size with room for cube faces.
class ImageSizeCubeCompatible : public detail::TypedImageSize<ImageSizeCubeCompatible> {
public:
    // Height = width, depth 1, and `array_layers` + 6 layers (six more than
    // asked for, not six times as many; 0 gives the six faces alone). A sum
    // past 32 bits is an error instead of wrapping around.
    static std::expected<ImageSizeCubeCompatible, ImageSizeError> create(
        NonZeroU32 width, std::uint32_t array_layers, MipmapLevels mipmaps) noexcept;

    constexpr operator ImageSize2D() const noexcept { return ImageSize2D(size()); }

private:
    using TypedImageSize::TypedImageSize;
};

// A size resolved together with its sample count and creation flags.
struct ResolvedImageSizeInfo {
    ImageSize size;
    VkSampleCountFlagBits samples;
    VkImageCreateFlags flags;
};

// The size, sampling and creation flags of a new image.
class ImageSizeInfo {
public:
    enum class Kind : std::uint8_t { General, CubeCompatible, Multisampled, ArrayCompatible, Custom };

    // A plain size, and a 1D, 2D or 3D one, is a General one; a
    // cube-compatible size is a CubeCompatible one.
    constexpr ImageSizeInfo(ImageSize size) noexcept
        : ImageSizeInfo(Kind::General, size, VK_SAMPLE_COUNT_1_BIT, 0) {}
    constexpr ImageSizeInfo(ImageSize1D size) noexcept : ImageSizeInfo(size.size()) {}
    constexpr ImageSizeInfo(ImageSize2D size) noexcept : ImageSizeInfo(size.size()) {}
    constexpr ImageSizeInfo(ImageSize3D size) noexcept : ImageSizeInfo(size.size()) {}
    constexpr ImageSizeInfo(ImageSizeCubeCompatible size) noexcept
        : ImageSizeInfo(CubeCompatible(size)) {}

    static constexpr ImageSizeInfo General(ImageSize size) noexcept { return ImageSizeInfo(size); }
    static constexpr ImageSizeInfo CubeCompatible(ImageSizeCubeCompatible size) noexcept {
        return ImageSizeInfo(Kind::CubeCompatible, size, VK_SAMPLE_COUNT_1_BIT, 0);
    }
    // A 2D size of one mip level with the given sample count.
    static constexpr ImageSizeInfo Multisampled(NonZeroU32 width, NonZeroU32 height,
                                                NonZeroU32 array_layers,
                                                VkSampleCountFlagBits samples) noexcept {
        return ImageSizeInfo(Kind::Multisampled,
                             ImageSize::create(VK_IMAGE_TYPE_2D, width, height, 1, array_layers, 1),
                             samples, 0);
    }
    static constexpr ImageSizeInfo ArrayCompatible(ImageSize size) noexcept {
        return ImageSizeInfo(Kind::ArrayCompatible, size, VK_SAMPLE_COUNT_1_BIT, 0);
    }
    static constexpr ImageSizeInfo Custom(ImageSize size, VkSampleCountFlagBits samples,
                                          VkImageCreateFlags flags) noexcept {
        return ImageSizeInfo(Kind::Custom, size, samples, flags);
    }

    constexpr Kind kind() const noexcept { return kind_; }
    // (size, samples, create flags). The cube- and array-compatible kinds add
    // no creation flags, like General.
    constexpr ResolvedImageSizeInfo resolve() const noexcept { return resolved_; }

private:
    constexpr ImageSizeInfo(Kind kind, ImageSize size, VkSampleCountFlagBits samples,
                            VkImageCreateFlags flags) noexcept
        : kind_(kind), resolved_{size, samples, flags} {}

    Kind kind_;
    ResolvedImageSizeInfo resolved_;
};

// Tiling and initial layout of a new image.
class ImageTilingAndLayout {
public:
    constexpr ImageTilingAndLayout() noexcept = default;
    static constexpr ImageTilingAndLayout OptimalUndefined() noexcept { return {}; }
    static constexpr ImageTilingAndLayout LinearPreinitialized() noexcept {
        return ImageTilingAndLayout(VK_IMAGE_TILING_LINEAR, VK_IMAGE_LAYOUT_PREINITIALIZED);
    }
    static constexpr ImageTilingAndLayout Custom(VkImageTiling tiling, VkImageLayout layout) noexcept {
        return ImageTilingAndLayout(tiling, layout);
    }

    constexpr VkImageTiling tiling() const noexcept { return tiling_; }
    constexpr VkImageLayout initial_layout() const noexcept { return layout_; }

    friend constexpr bool operator==(ImageTilingAndLayout, ImageTilingAndLayout) noexcept = default;

private:
    constexpr ImageTilingAndLayout(VkImageTiling tiling, VkImageLayout layout) noexcept
        : tiling_(tiling), layout_(layout) {}

    VkImageTiling tiling_ = VK_IMAGE_TILING_OPTIMAL;
    VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
};

}  // namespace brindok_core::resource::image::params

// "One", "Most", "Custom(4)"
template <>
struct fmt::formatter<brindok_core::resource::image::params::MipmapLevels>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::resource::image::params::MipmapLevels levels,
                                         fmt::format_context& ctx) const;
};

// "ImageSize { image_type: 1, width: …, height: …, depth: …, array_layers: …, mipmap_levels: … }"
template <>
struct fmt::formatter<brindok_core::resource::image::params::ImageSize>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::image::params::ImageSize& size,
                                         fmt::format_context& ctx) const;
};

// "ImageSize2D(ImageSize { … })"
template <class T>
    requires std::derived_from<T, brindok_core::resource::image::params::detail::TypedImageSize<T>>
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const T& size, fmt::format_context& ctx) const {
        using namespace brindok_core::resource::image::params;
        std::string_view name = std::same_as<T, ImageSize1D>   ? "ImageSize1D"
                                : std::same_as<T, ImageSize2D> ? "ImageSize2D"
                                : std::same_as<T, ImageSize3D> ? "ImageSize3D"
                                                               : "ImageSizeCubeCompatible";
        return fmt::format_to(ctx.out(), "{}({:?})", name, size.size());
    }
};
