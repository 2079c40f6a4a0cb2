// Image layouts restricted to the ones valid in one place: a render pass's
// final layout, an attachment reference's layout, the layout of a cleared
// colour image, of a transfer's source and destination, and of dynamic
// rendering's colour and depth attachments (see util/restricted.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/restricted.hpp"

namespace brindok_core::resource::image::params {

// The enumerant's name without VK_IMAGE_LAYOUT_ ("PRESENT_SRC_KHR"); none
// for a value the headers do not name.
std::optional<std::string_view> image_layout_name(VkImageLayout layout) noexcept;

namespace detail {

// The traits argument of Restricted: vulkan_type gives the word after "vk::" in a rejection
// message and name() the enumerant after it. Everything is static, so no object of this type is
// needed.
struct ImageLayoutNames {
    static constexpr std::string_view vulkan_type = "ImageLayout";
    // Forwards to the free function of the enclosing namespace, passing an empty result on for a
    // value with no known name, so whoever builds text from it has to handle that case.
    static std::optional<std::string_view> name(VkImageLayout layout) noexcept {
        return image_layout_name(layout);
    }
};

// Rejects with "Cannot convert from vk::ImageLayout::PRESENT_SRC_KHR to
// ImageLayoutAttachment".
template <class Self>
class RestrictedImageLayout : public util::restricted::Restricted<Self, VkImageLayout, ImageLayoutNames> {
public:
    // The this-> is required: the base class depends on Self, and an unqualified vulkan_value()
    // would not be looked up there when the template is parsed.
    constexpr VkImageLayout layout() const noexcept { return this->vulkan_value(); }

protected:
    // Checks nothing, so it is protected and explicit: outside code cannot turn an arbitrary
    // VkImageLayout into a restricted one through it. The derived classes call it with a cast
    // Value. RestrictedImageLayout::Restricted is the base's injected class name, which saves
    // repeating its template arguments.
    constexpr explicit RestrictedImageLayout(VkImageLayout layout) noexcept
        : RestrictedImageLayout::Restricted(layout) {}
};

}  // namespace detail

// Every layout an image may be left in: all but UNDEFINED and PREINITIALIZED.
class ImageLayoutFinal : public detail::RestrictedImageLayout<ImageLayoutFinal> {
public:
    // Unscoped, so callers write ImageLayoutFinal::GENERAL. Each enumerator takes its number from
    // the Vulkan one, which lets the constructor convert with a plain cast instead of a table. An
    // enumerator added here belongs in members too.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        COLOR_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        SHADER_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        TRANSFER_SRC_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        // The two mixed layouts split access by aspect: here depth is read-only while stencil can
        // be written, and the next one is the reverse.
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        // This and the next three describe one aspect only, so the depth and the stencil of one
        // image can be in different layouts. Vulkan ties them to the separateDepthStencilLayouts
        // feature.
        DEPTH_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
        DEPTH_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL,
        STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
        STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL,
        // What an ordinary swapchain image must be in when it is presented. A render pass can make
        // that transition at its end, so this is the only set in this header that has it.
        PRESENT_SRC_KHR = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
        // A shared presentable image stays in this layout while the application and the
        // presentation engine both use it, so the sets for its colour and transfer uses have to
        // admit it as well.
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
        // Vulkan gives this the same value as
        // VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR, so that layout is this
        // member too.
        SHADING_RATE_OPTIMAL_NV = VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT = VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };
    static constexpr std::string_view type_name = "ImageLayoutFinal";
    // An enum's enumerators cannot be looped over, so they are listed again here; the list must
    // stay in step with Value.
    static constexpr Value members[] = {
        GENERAL, COLOR_ATTACHMENT_OPTIMAL, DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL, SHADER_READ_ONLY_OPTIMAL, TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL, DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, DEPTH_ATTACHMENT_OPTIMAL,
        DEPTH_READ_ONLY_OPTIMAL, STENCIL_ATTACHMENT_OPTIMAL, STENCIL_READ_ONLY_OPTIMAL,
        PRESENT_SRC_KHR, SHARED_PRESENT_KHR, SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };

    // Implicit, so a bare enumerator can be passed where an ImageLayoutFinal is expected. It needs
    // no check as long as the argument is a named enumerator; an integer cast to Value would not
    // be caught here.
    constexpr ImageLayoutFinal(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts an attachment may be used in during a subpass: not
// PRESENT_SRC_KHR, nor the separate depth and stencil layouts.
class ImageLayoutAttachment : public detail::RestrictedImageLayout<ImageLayoutAttachment> {
public:
    // A type of its own: ImageLayoutFinal::GENERAL does not convert to ImageLayoutAttachment,
    // though both equal VK_IMAGE_LAYOUT_GENERAL. A layout meant for the end of a pass therefore
    // cannot slip into an attachment reference.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        COLOR_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        SHADER_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        TRANSFER_SRC_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
        SHADING_RATE_OPTIMAL_NV = VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT = VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };
    static constexpr std::string_view type_name = "ImageLayoutAttachment";
    // Shorter than the final layouts' list by five: the four single-aspect layouts and
    // PRESENT_SRC_KHR.
    static constexpr Value members[] = {
        GENERAL, COLOR_ATTACHMENT_OPTIMAL, DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL, SHADER_READ_ONLY_OPTIMAL, TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL, DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, SHARED_PRESENT_KHR, SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };

    constexpr ImageLayoutAttachment(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts vkCmdClearColorImage accepts.
class ImageLayoutClearColorImage
    : public detail::RestrictedImageLayout<ImageLayoutClearColorImage> {
public:
    // The clear is a transfer command, not attachment output, so COLOR_ATTACHMENT_OPTIMAL is
    // absent: an image left in it by rendering needs a transition before the clear.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
    };
    static constexpr std::string_view type_name = "ImageLayoutClearColorImage";
    static constexpr Value members[] = {GENERAL, TRANSFER_DST_OPTIMAL, SHARED_PRESENT_KHR};

    constexpr ImageLayoutClearColorImage(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts a colour attachment of dynamic rendering may be in.
class ImageLayoutColorRendering : public detail::RestrictedImageLayout<ImageLayoutColorRendering> {
public:
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        COLOR_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        // Names no aspect: Vulkan applies it according to the image's format, so the same value
        // also appears among the depth layouts.
        ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
    };
    static constexpr std::string_view type_name = "ImageLayoutColorRendering";
    // Has no read-only layout, unlike the depth list, because a colour attachment is there to be
    // written.
    static constexpr Value members[] = {GENERAL, COLOR_ATTACHMENT_OPTIMAL, ATTACHMENT_OPTIMAL, SHARED_PRESENT_KHR};

    constexpr ImageLayoutColorRendering(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts a depth attachment of dynamic rendering may be in.
class ImageLayoutDepthRendering : public detail::RestrictedImageLayout<ImageLayoutDepthRendering> {
public:
    // SHARED_PRESENT_KHR is missing because presentable images have colour formats, and the
    // stencil-only layouts because they say nothing about the depth aspect.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        DEPTH_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        DEPTH_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
        // With a read-only depth layout the depth test still works, but the pass must not write
        // depth.
        DEPTH_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL,
        // The read-only counterpart of ATTACHMENT_OPTIMAL, likewise valid whatever aspects the
        // format has.
        READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL,
        ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
    };
    static constexpr std::string_view type_name = "ImageLayoutDepthRendering";
    static constexpr Value members[] = {
        GENERAL, DEPTH_STENCIL_ATTACHMENT_OPTIMAL, DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL, DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        DEPTH_ATTACHMENT_OPTIMAL, DEPTH_READ_ONLY_OPTIMAL, READ_ONLY_OPTIMAL, ATTACHMENT_OPTIMAL,
    };

    constexpr ImageLayoutDepthRendering(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts an image may be in as the destination of a transfer: a copy
// into it or a clear of its depth and stencil.
class ImageLayoutTransferDst : public detail::RestrictedImageLayout<ImageLayoutTransferDst> {
public:
    // Holds the same three layouts as ImageLayoutClearColorImage, yet the two enums do not convert
    // into each other, and type_name keeps their rejection messages apart.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
    };
    static constexpr std::string_view type_name = "ImageLayoutTransferDst";
    static constexpr Value members[] = {GENERAL, TRANSFER_DST_OPTIMAL, SHARED_PRESENT_KHR};

    constexpr ImageLayoutTransferDst(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts an image may be in as the source of a copy.
class ImageLayoutTransferSrc : public detail::RestrictedImageLayout<ImageLayoutTransferSrc> {
public:
    // GENERAL and SHARED_PRESENT_KHR are in the destination set too. That matters for a copy
    // within one subresource, which has a single layout at a time: source and destination must
    // then both name one of these two.
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        TRANSFER_SRC_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
    };
    static constexpr std::string_view type_name = "ImageLayoutTransferSrc";
    static constexpr Value members[] = {GENERAL, TRANSFER_SRC_OPTIMAL, SHARED_PRESENT_KHR};

    constexpr ImageLayoutTransferSrc(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

}  // namespace brindok_core::resource::image::params
