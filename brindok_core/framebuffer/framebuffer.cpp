/*
 * Creates and destroys a VkFramebuffer and renders its object as text. `create` turns the shared
 * views into raw handles, calls the driver through the device table of the render pass, and hands
 * the new handle together with the references to a shared `Framebuffer`. `destroy` goes back
 * through the same render pass to reach the device, so the render pass has to outlive the handle.
 */
#include "brindok_core/framebuffer/framebuffer.hpp"

namespace brindok_core::framebuffer {

std::expected<util::Shared<Framebuffer>, error::FramebufferError> Framebuffer::create(
    util::Shared<render_pass::RenderPass> render_pass,
    std::vector<util::Shared<ImageView>> attachments, VkExtent2D size, std::uint32_t layers,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Needed only until vkCreateFramebuffer returns; the shared references in `attachments` are
    // what keeps the views alive afterwards.
    std::vector<VkImageView> views;
    views.reserve(attachments.size());
    // Keeps the order of `attachments`, as Vulkan matches views to render pass attachments by
    // index: `attachments[1]` becomes attachment 1.
    for (const auto& view : attachments) views.push_back(view->handle());

    const VkFramebufferCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .renderPass = render_pass->handle(),
        .attachmentCount = static_cast<std::uint32_t>(views.size()),
        .pAttachments = views.data(),
        .width = size.width,
        .height = size.height,
        .layers = layers,
    };
    const device::Device& device = *render_pass->device();
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateFramebuffer(
        device.handle(), &info, host_memory_allocator.as_ref(), &framebuffer);
    if (result != VK_SUCCESS) return std::unexpected(error::FramebufferError::from(result));
    // The allocator goes along because Vulkan wants callbacks at destruction that are compatible
    // with those used at creation.
    return util::Shared<Framebuffer>::make(std::move(render_pass), framebuffer,
                                           host_memory_allocator, std::move(attachments));
}

void Framebuffer::destroy(const render_pass::RenderPass& render_pass, VkFramebuffer framebuffer,
                          const VkAllocationCallbacks* callbacks) noexcept {
    const device::Device& device = *render_pass.device();
    device.table().vkDestroyFramebuffer(device.handle(), framebuffer, callbacks);
}

}  // namespace brindok_core::framebuffer

fmt::format_context::iterator fmt::formatter<brindok_core::framebuffer::Framebuffer>::format(
    const brindok_core::framebuffer::Framebuffer& framebuffer, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Framebuffer")
        .field("render_pass", framebuffer.render_pass())
        .field("attachments", framebuffer.attachments())
        .field("framebuffer", framebuffer.handle())
        .field("host_memory_allocator", framebuffer.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::framebuffer::Framebuffer);
