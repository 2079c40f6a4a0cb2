/*
 * Turns one shader entry point and a pipeline layout into a shared compute pipeline object.
 * `create` describes the single stage, calls Vulkan through the device's function table and wraps
 * the handle together with its device, allocator and layout; a failed call makes no object and
 * comes back as an error value. The device is not a parameter but is taken from the layout, so the
 * two cannot disagree. `destroy` is the counterpart that gives the handle back.
 */
#include "brindok_core/pipeline/compute.hpp"

namespace brindok_core::pipeline::compute {

std::expected<util::Shared<ComputePipeline>, error::ComputePipelineError> ComputePipeline::create(
    util::Shared<layout::PipelineLayout> layout, const shader::ShaderModule& shader, const char* entry_point,
    const cache::PipelineCache* cache, const VkSpecializationInfo* specialization,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // With no derivative flag set, the null base handle and index -1 state that this pipeline
    // derives from no other.
    const VkComputePipelineCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .stage =
            {
                .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                .pNext = nullptr,
                .flags = 0,
                .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                .module = shader.handle(),
                .pName = entry_point,
                .pSpecializationInfo = specialization,
            },
        .layout = layout->handle(),
        .basePipelineHandle = VK_NULL_HANDLE,
        .basePipelineIndex = -1,
    };
    // A copy, so a further owner of the device: the layout it comes from is moved away in the
    // `make` call below.
    util::Shared<device::Device> device = layout->device();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateComputePipelines(
        device->handle(), cache != nullptr ? cache->handle() : VK_NULL_HANDLE, 1, &info,
        host_memory_allocator.as_ref(), &pipeline);
    // As for graphics pipelines: no handle unless VK_SUCCESS.
    if (result != VK_SUCCESS) return std::unexpected(error::ComputePipelineError::from(result));
    return util::Shared<ComputePipeline>::make(std::move(device), pipeline, host_memory_allocator, std::move(layout));
}

// The callbacks must be compatible with those the pipeline was created with, which is why the
// object keeps its allocator.
void ComputePipeline::destroy(const device::Device& device, VkPipeline handle,
                              const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyPipeline(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::pipeline::compute

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::compute::ComputePipeline>::format(
    const brindok_core::pipeline::compute::ComputePipeline& pipeline, fmt::format_context& ctx) const {
    // The layout appears as its bare handle, which keeps its own record from being nested in this
    // one.
    return brindok_core::util::fmt::debug_record(ctx.out(), "ComputePipeline")
        .field("device", pipeline.device())
        .field("pipeline", pipeline.handle())
        .field("layout", pipeline.layout()->handle())
        .field("host_memory_allocator", pipeline.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::pipeline::compute::ComputePipeline);
