/*
 * Creates graphics pipelines from create infos that the caller has filled in. The two
 * `from_create_info` overloads and `for_rendering` all end in the private `create`, which makes
 * the one Vulkan call and wraps the handle; they differ in the cache they pass and in whether the
 * create info is used as it stands. `for_rendering` works on a changed copy that carries
 * attachment formats in place of a render pass. Nothing named in a create info is retained by the
 * resulting object.
 */
#include "brindok_core/pipeline/graphics.hpp"

namespace brindok_core::pipeline::graphics {

// The result borrows rather than owns: it points into `color_formats` and at `next`, so both must
// outlive its use. An empty span gives a count of 0, meaning no colour attachments.
VkPipelineRenderingCreateInfo RenderingFormats::to_vk(const void* next) const noexcept {
    return VkPipelineRenderingCreateInfo{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
        .pNext = next,
        .viewMask = view_mask,
        .colorAttachmentCount = static_cast<std::uint32_t>(color_formats.size()),
        .pColorAttachmentFormats = color_formats.data(),
        .depthAttachmentFormat = depth_format,
        .stencilAttachmentFormat = stencil_format,
    };
}

std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError> GraphicsPipeline::from_create_info(
    util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    return create(std::move(device), create_info, VK_NULL_HANDLE, host_memory_allocator);
}

std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError> GraphicsPipeline::from_create_info(
    util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
    const cache::PipelineCache& cache, memory::host::HostMemoryAllocator host_memory_allocator) {
    return create(std::move(device), create_info, cache.handle(), host_memory_allocator);
}

std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError> GraphicsPipeline::for_rendering(
    util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
    const RenderingFormats& formats, const cache::PipelineCache* cache,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // This local must live until `create` returns, because `info.pNext` points at it. The caller's
    // chain is hung behind it, so a chain A, B becomes rendering, A, B and nothing is lost. The
    // caller's chain must not hold a VkPipelineRenderingCreateInfo of its own, as Vulkan allows a
    // structure type once per chain.
    const VkPipelineRenderingCreateInfo rendering = formats.to_vk(create_info.pNext);
    // A shallow copy: the caller's struct stays unchanged, while the stage and state pointers
    // still lead to the caller's data.
    VkGraphicsPipelineCreateInfo info = create_info;
    info.pNext = &rendering;
    // Vulkan reads the chained rendering formats only when the render pass is null, so one left
    // over from the caller would make them ignored.
    info.renderPass = VK_NULL_HANDLE;
    info.subpass = 0;
    return create(std::move(device), info, cache != nullptr ? cache->handle() : VK_NULL_HANDLE,
                  host_memory_allocator);
}

std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError> GraphicsPipeline::create(
    util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info, VkPipelineCache cache,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The result is compared with VK_SUCCESS below, not tested for being negative:
    // VK_PIPELINE_COMPILE_REQUIRED_EXT is positive and would otherwise pass with a null handle.
    const VkResult result = device->table().vkCreateGraphicsPipelines(
        device->handle(), cache, 1, &create_info, host_memory_allocator.as_ref(), &pipeline);
    // Vulkan leaves the handle null whenever the result is not VK_SUCCESS,
    // so there is nothing to destroy on the way out.
    if (result != VK_SUCCESS) return std::unexpected(error::GraphicsPipelineError::from(result));
    return util::Shared<GraphicsPipeline>::make(std::move(device), pipeline, host_memory_allocator);
}

// Needs the device still alive and callbacks compatible with those given at creation.
void GraphicsPipeline::destroy(const device::Device& device, VkPipeline handle,
    const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyPipeline(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::pipeline::graphics

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::graphics::GraphicsPipeline>::format(
    const brindok_core::pipeline::graphics::GraphicsPipeline& pipeline, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "GraphicsPipeline")
        .field("device", pipeline.device())
        .field("pipeline", pipeline.handle())
        .field("host_memory_allocator", pipeline.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::pipeline::graphics::GraphicsPipeline);
