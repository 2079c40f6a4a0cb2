/*
 * Turns the colour and depth attachments a caller describes into the Vulkan records that begin
 * dynamic rendering. `create` checks the count, converts each attachment through one helper, and
 * stores a shared owner of its view beside the record, which itself carries just a raw handle.
 * `to_vk` later wraps the stored records without converting them again.
 */
#include "brindok_core/command/buffer/rendering.hpp"

namespace brindok_core::command::buffer::rendering {

namespace {

// Multisample resolve stays off, so Vulkan ignores the null resolve view and the undefined resolve
// layout.
VkRenderingAttachmentInfo attachment(const util::Shared<resource::image::view::ImageView>& view, VkImageLayout layout,
                                     VkAttachmentLoadOp load_op, VkAttachmentStoreOp store_op,
                                     VkClearValue clear_value) noexcept {
    return VkRenderingAttachmentInfo{
        .sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
        .pNext = nullptr,
        .imageView = view->handle(),
        .imageLayout = layout,
        .resolveMode = VK_RESOLVE_MODE_NONE,
        .resolveImageView = VK_NULL_HANDLE,
        .resolveImageLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        .loadOp = load_op,
        .storeOp = store_op,
        .clearValue = clear_value,
    };
}

}  // namespace

std::expected<RenderingInfo, RenderingInfoError> RenderingInfo::create(
    VkRect2D render_area, std::span<const ColorAttachment> color_attachments,
    std::optional<DepthAttachment> depth_attachment, util::non_zero::NonZeroU32 layer_count) {
    // Must precede the loop, which writes into a fixed array unchecked: 8 attachments fill indices
    // 0 to 7, and a ninth would land past the end.
    if (color_attachments.size() > MAX_COLOR_ATTACHMENTS) {
        return std::unexpected(RenderingInfoError::TooManyColorAttachments);
    }
    RenderingInfo info;
    info.render_area_ = render_area;
    info.layer_count_ = layer_count.get();
    for (const ColorAttachment& color : color_attachments) {
        // Owners and records grow in step: with two colours and a depth attachment, `views_` holds
        // the colours at 0 and 1 and the depth view at 2.
        info.views_.push_back(color.view);
        info.colors_[info.color_count_++] = attachment(color.view, color.layout.layout(), color.load_op,
                                                       color.store_op, VkClearValue{.color = color.clear_color});
    }
    if (depth_attachment) {
        info.views_.push_back(depth_attachment->view);
        info.depth_ = attachment(depth_attachment->view, depth_attachment->layout.layout(), depth_attachment->load_op,
                                 depth_attachment->store_op,
                                 VkClearValue{.depthStencil = depth_attachment->clear_value});
    }
    return info;
}

// With a view mask of 0 multiview is off, and `layer_count_` decides how many layers are rendered.
// A null depth pointer means no depth attachment.
VkRenderingInfo RenderingInfo::to_vk() const noexcept {
    return VkRenderingInfo{
        .sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
        .pNext = nullptr,
        .flags = 0,
        .renderArea = render_area_,
        .layerCount = layer_count_,
        .viewMask = 0,
        .colorAttachmentCount = color_count_,
        .pColorAttachments = colors_.data(),
        .pDepthAttachment = depth_ ? &*depth_ : nullptr,
        .pStencilAttachment = nullptr,
    };
}

}  // namespace brindok_core::command::buffer::rendering
