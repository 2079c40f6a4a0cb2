/*
 * Creates pipeline layouts and decides whether a push of constants fits one. `create` translates
 * the shared set layouts and the four-byte-unit ranges into raw Vulkan arrays, and stores the
 * originals in the object once Vulkan has accepted them. `check_push_constants` later works from
 * those stored ranges alone, without calling Vulkan. It first refuses pushes that leave out a
 * stage of an overlapped range, then checks the coverage of each named stage.
 */
#include "brindok_core/pipeline/layout.hpp"

namespace brindok_core::pipeline::layout {

std::expected<util::Shared<PipelineLayout>, error::PipelineLayoutError> PipelineLayout::create(
    util::Shared<device::Device> device,
    std::vector<util::Shared<descriptor::layout::DescriptorSetLayout>> descriptor_set_layouts,
    std::span<const PushConstantRange> push_constant_ranges,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // Handles are collected in the order given, since the position in this array is the set
    // number. Each pointer is dereferenced, so none may be empty.
    std::vector<VkDescriptorSetLayout> raw_set_layouts;
    raw_set_layouts.reserve(descriptor_set_layouts.size());
    for (const auto& set_layout : descriptor_set_layouts) raw_set_layouts.push_back(set_layout->handle());
    std::vector<VkPushConstantRange> raw_ranges;
    raw_ranges.reserve(push_constant_ranges.size());
    for (const auto& range : push_constant_ranges) raw_ranges.push_back(range.to_vk());

    // Points into the two local vectors, which must therefore stay unchanged until the create call
    // has returned.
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
    // The ranges are copied because the span only borrows the caller's memory, while
    // `check_push_constants` needs them for the life of the layout.
    return util::Shared<PipelineLayout>::make(
        std::move(device), layout, host_memory_allocator, std::move(descriptor_set_layouts),
        std::vector<PushConstantRange>(push_constant_ranges.begin(), push_constant_ranges.end()));
}

// Tests run in a fixed order and the first failure is the one reported. A multiple-of-four `size`
// is left to the caller; `PushConstantSlot` asserts it at compile time.
std::expected<void, error::PushConstantError> PipelineLayout::check_push_constants(
    VkShaderStageFlags stages, std::uint32_t offset, std::uint32_t size) const {
    if (stages == 0) return std::unexpected(error::PushConstantError::NoStages);
    if (offset % 4 != 0) return std::unexpected(error::PushConstantError::UnalignedOffset);
    // Summed in 64 bits: offset 4294967292 with size 8 ends at 4294967300, where 32 bits would
    // wrap to 4 and make the push look tiny.
    const std::uint64_t end = std::uint64_t{offset} + size;
    for (const PushConstantRange& range : push_constant_ranges_) {
        const VkPushConstantRange vk = range.to_vk();
        // Both intervals exclude their end, so a push starting at 16 does not overlap a range of
        // bytes 0 to 15.
        const bool overlaps = vk.offset < end && offset < std::uint64_t{vk.offset} + vk.size;
        // Bits left after masking are stages of the range that the push omits: a vertex and
        // fragment range pushed for vertex alone fails here.
        if (overlaps && (vk.stageFlags & ~stages) != 0) {
            return std::unexpected(error::PushConstantError::StagesNotNamed);
        }
    }
    // Each stage must see every byte: walk the bytes from the offset, each
    // step to the furthest end of a range of the stage that holds the byte
    // reached so far.
    for (VkShaderStageFlags rest = stages; rest != 0; rest &= rest - 1) {
        // Isolates the lowest set bit, and the loop's step clears it: stages 0x11 give 0x01, then
        // 0x10, then the loop ends.
        const VkShaderStageFlags stage = rest & (~rest + 1);
        std::uint64_t covered = offset;
        bool advanced = true;
        // Passes repeat because ranges may come in any order, and stop once a pass gains nothing.
        // With one range of bytes 0 to 15, a push of 8 bytes at 12 moves `covered` from 12 to 16;
        // no range holds 16, so it stops short of 20 and is refused.
        while (covered < end && advanced) {
            advanced = false;
            for (const PushConstantRange& range : push_constant_ranges_) {
                const VkPushConstantRange vk = range.to_vk();
                const std::uint64_t range_end = std::uint64_t{vk.offset} + vk.size;
                if ((vk.stageFlags & stage) != 0 && vk.offset <= covered && covered < range_end) {
                    covered = range_end;
                    advanced = true;
                }
            }
        }
        if (covered < end) return std::unexpected(error::PushConstantError::OutsideRanges);
    }
    return {};
}

void PipelineLayout::destroy(const device::Device& device, VkPipelineLayout handle,
                             const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyPipelineLayout(device.handle(), handle, callbacks);
}

}  // namespace brindok_core::pipeline::layout

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::layout::PushConstantRange>::format(
    const brindok_core::pipeline::layout::PushConstantRange& range, fmt::format_context& ctx) const {
    // Offset and size are printed in the stored four-byte units: a range at byte 16 shows 4.
    return brindok_core::util::fmt::debug_record(ctx.out(), "PushConstantRange")
        .field("stage_flags", range.stage_flags)
        .field("offset_div_four", range.offset_div_four)
        .field("size_div_four", range.size_div_four)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::pipeline::layout::PipelineLayout>::format(
    const brindok_core::pipeline::layout::PipelineLayout& layout, fmt::format_context& ctx) const {
    // The set layouts and push-constant ranges are not part of the record.
    return brindok_core::util::fmt::debug_record(ctx.out(), "PipelineLayout")
        .field("device", layout.device())
        .field("layout", layout.handle())
        .field("host_memory_allocator", layout.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::pipeline::layout::PipelineLayout);
