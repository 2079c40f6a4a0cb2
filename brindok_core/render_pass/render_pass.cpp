/*
 * Creates, destroys and prints render passes. create views the description lists as Vulkan arrays,
 * calls the device's function table and, on success, hands the new handle to a shared RenderPass
 * together with the device and host allocator. Those two are kept because destruction needs the
 * same device and compatible allocation callbacks.
 */
#include "brindok_core/render_pass/render_pass.hpp"

#include <cstdint>

#include "brindok_core/util/transparent.hpp"

namespace brindok_core::render_pass {

std::expected<util::Shared<RenderPass>, error::RenderPassError> RenderPass::create(
    util::Shared<device::Device> device, std::span<const params::AttachmentDescription> attachments,
    std::span<const params::SubpassDescription> subpasses, std::span<const VkSubpassDependency> dependencies,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Only pointers into the caller's spans are stored. An empty list gives count 0, and Vulkan
    // then ignores its pointer; at least one subpass is required.
    const VkRenderPassCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .attachmentCount = static_cast<std::uint32_t>(attachments.size()),
        .pAttachments = util::transparent::transmute_slice(attachments).data(),
        .subpassCount = static_cast<std::uint32_t>(subpasses.size()),
        .pSubpasses = util::transparent::transmute_slice(subpasses).data(),
        .dependencyCount = static_cast<std::uint32_t>(dependencies.size()),
        .pDependencies = dependencies.data(),
    };
    VkRenderPass render_pass = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateRenderPass(
        device->handle(), &info, host_memory_allocator.as_ref(), &render_pass);
    // On failure there is no handle to destroy, so returning the error is enough.
    if (result != VK_SUCCESS) return std::unexpected(error::RenderPassError::from(result));
    // The device is moved only now, since the call above still reads its table and handle.
    return util::Shared<RenderPass>::make(std::move(device), render_pass, host_memory_allocator);
}

// Static, with the device and handle passed in, so it relies on no member of the RenderPass being
// torn down. Work using the render pass must have finished on the device.
void RenderPass::destroy(const device::Device& device, VkRenderPass handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyRenderPass(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::render_pass

fmt::format_context::iterator fmt::formatter<brindok_core::render_pass::RenderPass>::format(
    const brindok_core::render_pass::RenderPass& render_pass, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "RenderPass")
        .field("device", render_pass.device())
        .field("render_pass", render_pass.handle())
        .field("host_memory_allocator", render_pass.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::render_pass::RenderPass);
