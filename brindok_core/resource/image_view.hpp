// Image views: `ImageView`, the part of an image a view shows
// (`ImageViewRange` and the subresource values it turns into), and
// `MixedDynImage`, the image a view is made of, which is either an image
// the library created or a swapchain's image.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::swapchain::image {
class SwapchainImage;
}  // namespace brindok_core::swapchain::image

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

namespace brindok_core::resource::image::view {

// The image a view is made of: a shared library image or a shared
// swapchain image, whose inner image is what the view shows. Either owner
// keeps the image alive as long as the MixedDynImage exists.
//
// Only image_view.cpp sees the whole swapchain image, so that this header
// does not pull in the swapchain (and the swapchain may include it).
class MixedDynImage {
public:
    MixedDynImage(util::Shared<Image> image) noexcept;
    MixedDynImage(util::Shared<swapchain::image::SwapchainImage> image) noexcept;

    MixedDynImage(const MixedDynImage& other) noexcept;
    MixedDynImage(MixedDynImage&& other) noexcept;
    MixedDynImage& operator=(const MixedDynImage& other) noexcept;
    MixedDynImage& operator=(MixedDynImage&& other) noexcept;
    ~MixedDynImage();

    // The owner held, or null when the other kind is held. A reference, not
    // a copy, so that looking the swapchain image up every frame costs no
    // owner count.
    const util::Shared<Image>* try_image() const noexcept {
        return std::get_if<util::Shared<Image>>(&owner_);
    }
    const util::Shared<swapchain::image::SwapchainImage>* try_swapchain_image() const noexcept {
        return std::get_if<util::Shared<swapchain::image::SwapchainImage>>(&owner_);
    }

    // The library image, or the image inside the swapchain image.
    const Image& image() const noexcept { return *image_; }
    const Image& operator*() const noexcept { return *image_; }
    const Image* operator->() const noexcept { return image_; }

private:
    std::variant<util::Shared<Image>, util::Shared<swapchain::image::SwapchainImage>> owner_;
    // Where the owner's image lives; stays put while the owner does.
    const Image* image_;
};

BRINDOK_ERROR_ENUM(ImageViewError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS));

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<ImageView>`; keeps its image alive.
class ImageView : public util::handle::HandleBase<ImageView> {
public:
    // A view of `range` of `image`, in `format` or, without one, the image's
    // format. The view type of a Custom range must be one of the seven core
    // view types; any other stops the program before Vulkan sees it.
    [[nodiscard]] static std::expected<util::Shared<ImageView>, ImageViewError> create(
        MixedDynImage image, const params::ImageViewRange& range, std::optional<VkFormat> format,
        const VkComponentMapping& component_mapping, VkImageAspectFlags aspect_mask,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // The view first, on the image's device; the image reference goes after.
    ~ImageView();
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;

    VkImageView handle() const noexcept { return view_; }
    VkImageView operator*() const noexcept { return view_; }
    const MixedDynImage& image() const noexcept { return image_; }
    VkFormat format() const noexcept { return format_; }
    const VkComponentMapping& component_mapping() const noexcept { return component_mapping_; }
    const params::ImageSubresourceRange& subresource_range() const noexcept {
        return subresource_range_;
    }
    // The image's extent (not reduced for the base level) with the view's
    // layer and level counts and the image type of the view type.
    const params::ImageSize& subresource_image_size() const noexcept {
        return subresource_image_size_;
    }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    ImageView(MixedDynImage image, VkImageView view, VkFormat format,
              const VkComponentMapping& component_mapping,
              const params::ImageSubresourceRange& subresource_range,
              const params::ImageSize& subresource_image_size,
              memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : image_(std::move(image)),
          view_(view),
          format_(format),
          component_mapping_(component_mapping),
          subresource_range_(subresource_range),
          subresource_image_size_(subresource_image_size),
          host_memory_allocator_(host_memory_allocator) {}

    MixedDynImage image_;  // parent first, released last
    VkImageView view_;
    VkFormat format_;
    VkComponentMapping component_mapping_;
    params::ImageSubresourceRange subresource_range_;
    params::ImageSize subresource_image_size_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::resource::image::view

namespace brindok_core::resource::image {
using view::ImageView;
using view::ImageViewError;
using view::MixedDynImage;
}  // namespace brindok_core::resource::image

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

// "Image(Image { … })" or "SwapchainImage(SwapchainImage { … })"
template <>
struct fmt::formatter<brindok_core::resource::image::view::MixedDynImage>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::image::view::MixedDynImage& image,
                                         fmt::format_context& ctx) const;
};

// "ImageView { image: …, view: <IMAGE_VIEW 0x…>, format: 37, component_mapping: … }"
template <>
struct fmt::formatter<brindok_core::resource::image::view::ImageView>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::image::view::ImageView& view,
                                         fmt::format_context& ctx) const;
};
