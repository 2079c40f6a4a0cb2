// What dynamic rendering renders into: the attachments a recording's
// `begin_rendering` names instead of a render pass and framebuffer, each an
// image view in a layout dynamic rendering allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::command::buffer::rendering {

BRINDOK_ERROR_ENUM(RenderingInfoError,
                   (TooManyColorAttachments, "More colour attachments than a rendering info holds"));

// A colour attachment: `view` in `layout`, loaded and stored as given;
// `clear_color` is used when `load_op` is VK_ATTACHMENT_LOAD_OP_CLEAR.
struct ColorAttachment {
    const util::Shared<resource::image::view::ImageView>& view;
    resource::image::params::ImageLayoutColorRendering layout;
    VkAttachmentLoadOp load_op;
    VkAttachmentStoreOp store_op;
    VkClearColorValue clear_color = {};
};

// The depth attachment, likewise.
struct DepthAttachment {
    const util::Shared<resource::image::view::ImageView>& view;
    resource::image::params::ImageLayoutDepthRendering layout;
    VkAttachmentLoadOp load_op;
    VkAttachmentStoreOp store_op;
    VkClearDepthStencilValue clear_value = {};
};

// The attachments and area of one dynamic rendering, held as Vulkan's own
// records, so that beginning it copies nothing, with owners of the views,
// which a recording that begins it keeps.
class RenderingInfo {
public:
    static constexpr std::size_t MAX_COLOR_ATTACHMENTS = 8;

    // At most MAX_COLOR_ATTACHMENTS colour attachments (the
    // maxColorAttachments of common desktop drivers; a device may allow
    // fewer), else `TooManyColorAttachments`.
    [[nodiscard]] static std::expected<RenderingInfo, RenderingInfoError> create(
        VkRect2D render_area, std::span<const ColorAttachment> color_attachments,
        std::optional<DepthAttachment> depth_attachment = std::nullopt,
        util::non_zero::NonZeroU32 layer_count = 1);

    // Points into this object: valid while it lives and stays in place.
    VkRenderingInfo to_vk() const noexcept;

    std::span<const VkRenderingAttachmentInfo> color_attachments() const noexcept {
        return {colors_.data(), color_count_};
    }
    const std::optional<VkRenderingAttachmentInfo>& depth_attachment() const noexcept { return depth_; }
    // The views of the colour attachments, then the depth attachment's.
    std::span<const util::Shared<resource::image::view::ImageView>> views() const noexcept { return views_; }

private:
    RenderingInfo() = default;

    VkRect2D render_area_{};
    std::uint32_t layer_count_ = 1;
    std::array<VkRenderingAttachmentInfo, MAX_COLOR_ATTACHMENTS> colors_{};
    std::uint32_t color_count_ = 0;
    std::optional<VkRenderingAttachmentInfo> depth_;
    std::vector<util::Shared<resource::image::view::ImageView>> views_;
};

}  // namespace brindok_core::command::buffer::rendering
