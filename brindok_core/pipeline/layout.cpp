#include "brindok_core/pipeline/layout.hpp"

namespace brindok_core::pipeline::layout {

std::expected<util::Shared<PipelineLayout>, error::PipelineLayoutError> PipelineLayout::create(
    util::Shared<device::Device> device,
    std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>> descriptor_set_layouts,
    std::span<const PushConstantRange> push_constant_ranges,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    std::vector<VkDescriptorSetLayout> raw_set_layouts;
    raw_set_layouts.reserve(descriptor_set_layouts.size());
    for (const auto& set_layout : descriptor_set_layouts) raw_set_layouts.push_back(set_layout->handle());
    std::vector<VkPushConstantRange> raw_ranges;
    raw_ranges.reserve(push_constant_ranges.size());
    for (const auto& range : push_constant_ranges) raw_ranges.push_back(range.to_vk());

    const VkPipelineLayoutCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .setLayoutCount = static_cast<std::uint32_t>(raw_set_layouts.size()),
        .pSetLayouts = raw_set_layouts.data(),
        .pushConstantRangeCount = static_cast<std::uint32_t>(raw_ranges.size()),
        .pPushConstantRanges = raw_ranges.data(),
    };
    VkPipelineLayout layout = VK_NULL_HANDLE;
    const VkResult result = device->table().vkCreatePipelineLayout(
        device->handle(), &info, host_memory_allocator.as_ref(), &layout);
    if (result != VK_SUCCESS) return std::unexpected(error::PipelineLayoutError::from(result));
    return util::Shared<PipelineLayout>::make(std::move(device), layout, host_memory_allocator,
                                              std::move(descriptor_set_layouts));
}

void PipelineLayout::destroy(const device::Device& device, VkPipelineLayout handle,
                             const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyPipelineLayout(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::pipeline::layout

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::layout::PushConstantRange>::format(
    const brindok_core::pipeline::layout::PushConstantRange& range, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "PushConstantRange")
        .field("stage_flags", range.stage_flags)
        .field("offset_div_four", range.offset_div_four)
        .field("size_div_four", range.size_div_four)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::layout::PipelineLayout>::format(
    const brindok_core::pipeline::layout::PipelineLayout& layout, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "PipelineLayout")
        .field("device", layout.device())
        .field("layout", layout.handle())
        .field("host_memory_allocator", layout.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::pipeline::layout::PipelineLayout);
