#include "brindok_core/command/buffer/recording.hpp"

#include <cstdint>

namespace brindok_core::command::buffer::recording {

namespace {

const dispatch::DeviceTable& table_of(const buffer::CommandBuffer& buffer) noexcept {
    return buffer.pool()->device()->table();
}

}  // namespace

void buffer::recording::CommandBufferRecordingLock::clear_color_image(
    const resource::image::Image& image,
    resource::image::params::ImageLayoutClearColorImage image_layout,
    const VkClearColorValue& color, std::span<const VkImageSubresourceRange> ranges) const {
    table_of(buffer_).vkCmdClearColorImage(
        *lock_, image.handle(), image_layout.layout(), &color,
        static_cast<std::uint32_t>(ranges.size()), ranges.data());
}


void CommandBufferRecordingLock::bind_pipeline(const pipeline::compute::ComputePipeline& pipeline) const noexcept {
    table_of(buffer_).vkCmdBindPipeline(*lock_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.handle());
}

void CommandBufferRecordingLock::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) const noexcept {
    table_of(buffer_).vkCmdDispatch(*lock_, x, y, z);
}

void CommandBufferRecordingLock::reset_query_pool(const query::QueryRange& range) const noexcept {
    table_of(buffer_).vkCmdResetQueryPool(*lock_, range.pool.handle(), range.first, range.count.get());
}

void CommandBufferRecordingLock::write_timestamp(VkPipelineStageFlagBits stage,
                                                 const query::TimestampQuery& query) const noexcept {
    table_of(buffer_).vkCmdWriteTimestamp(*lock_, stage, query.pool.handle(), query.index);
}

void CommandBufferRecordingLock::begin_query(const query::OcclusionQuery& query,
                                             VkQueryControlFlags flags) const noexcept {
    table_of(buffer_).vkCmdBeginQuery(*lock_, query.pool.handle(), query.index, flags);
}

void CommandBufferRecordingLock::end_query(const query::OcclusionQuery& query) const noexcept {
    table_of(buffer_).vkCmdEndQuery(*lock_, query.pool.handle(), query.index);
}

void CommandBufferRecordingLock::begin_rendering(const rendering::RenderingInfo& info) const noexcept {
    const VkRenderingInfo raw = info.to_vk();
    table_of(buffer_).vkCmdBeginRendering(*lock_, &raw);
}

void CommandBufferRecordingLock::end_rendering() const noexcept {
    table_of(buffer_).vkCmdEndRendering(*lock_);
}

}  // namespace brindok_core::command::buffer::recording

fmt::format_context::iterator fmt::formatter<brindok_core::command::buffer::recording::CommandBufferRecordingLock>::format(
    const brindok_core::command::buffer::recording::CommandBufferRecordingLock& lock, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "CommandBufferRecordingLock")
        .field("lock", lock.handle())
        .field("buffer", lock.buffer())
        .finish();
}
