#include "brindok_core/pipeline/graphics.hpp"

namespace brindok_core::pipeline::graphics {

std::expected<util::Shared<graphics::GraphicsPipeline>, error::GraphicsPipelineError> graphics::GraphicsPipeline::from_create_info(
    util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreateGraphicsPipelines(
        device->handle(), VK_NULL_HANDLE, 1, &create_info, host_memory_allocator.as_ref(), &pipeline);
    // Vulkan leaves the handle null whenever the result is not VK_SUCCESS,
    // so there is nothing to destroy on the way out.
    if (result != VK_SUCCESS) return std::unexpected(error::GraphicsPipelineError::from(result));
    return util::Shared<graphics::GraphicsPipeline>::make(std::move(device), pipeline, host_memory_allocator);
}

graphics::GraphicsPipeline::~GraphicsPipeline() {
    device_->table().vkDestroyPipeline(device_->handle(), pipeline_, host_memory_allocator_.as_ref());
}

}  // namespace brindok_core::pipeline::graphics
