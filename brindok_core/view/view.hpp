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

#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/resource/image/params/view_range.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::swapchain::image {
class SwapchainImage;
}  // namespace brindok_core::swapchain::image

namespace brindok_core::resource::image::view {

// The image a view is made of: a shared library image or a shared
// swapchain image, whose inner image is what the view shows. Either owner
// keeps the image alive as long as the MixedDynImage exists.
//
// Only view.cpp sees the whole swapchain image, so that this header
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

BRINDOK_ERROR_ENUM(ImageViewError, BRINDOK_ERROR_CODES_OF(vkCreateImageView));

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<ImageView>`; keeps its image alive. The view is destroyed
// first, on the image's device; the image reference goes after.
class ImageView : public util::object::HandleOwner<ImageView, MixedDynImage, VkImageView,
                                                   util::object::Locking::Plain> {
public:
    // A view of `range` of `image`, in `format` or, without one, the image's
    // format. The view type of a Custom range must be one of the seven core
    // view types; any other stops the program before Vulkan sees it.
    [[nodiscard]] static std::expected<util::Shared<ImageView>, ImageViewError> create(
        MixedDynImage image, const params::ImageViewRange& range, std::optional<VkFormat> format,
        const VkComponentMapping& component_mapping, VkImageAspectFlags aspect_mask,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    VkImageView operator*() const noexcept { return handle(); }
    const MixedDynImage& image() const noexcept { return parent(); }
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

private:
    friend util::SharedAccess;
    friend HandleOwner;
    ImageView(MixedDynImage image, VkImageView view, VkFormat format,
              const VkComponentMapping& component_mapping,
              const params::ImageSubresourceRange& subresource_range,
              const params::ImageSize& subresource_image_size,
              memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : HandleOwner(std::move(image), view, host_memory_allocator),
          format_(format),
          component_mapping_(component_mapping),
          subresource_range_(subresource_range),
          subresource_image_size_(subresource_image_size) {}
    static void destroy(const Image& image, VkImageView view,
                        const VkAllocationCallbacks* callbacks) noexcept;

    VkFormat format_;
    VkComponentMapping component_mapping_;
    params::ImageSubresourceRange subresource_range_;
    params::ImageSize subresource_image_size_;
};

}  // namespace brindok_core::resource::image::view

BRINDOK_SHARED_EXTERN(brindok_core::resource::image::view::ImageView);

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
