#include "brindok_core/command/buffer/recording.hpp"

#include <cstdint>

namespace brindok_core::command::buffer::recording {

void buffer::recording::CommandBufferRecordingLock::clear_color_image(
    const resource::image::Image& image,
    resource::image::params::ImageLayoutClearColorImage image_layout,
    const VkClearColorValue& color, std::span<const VkImageSubresourceRange> ranges) const {
    buffer_.pool()->device()->table().vkCmdClearColorImage(
        *lock_, image.handle(), image_layout.layout(), &color,
        static_cast<std::uint32_t>(ranges.size()), ranges.data());
}

}  // namespace brindok_core::command::buffer::recording

fmt::format_context::iterator fmt::formatter<brindok_core::command::buffer::recording::CommandBufferRecordingLock>::format(
    const brindok_core::command::buffer::recording::CommandBufferRecordingLock& lock, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "CommandBufferRecordingLock")
        .field("lock", lock.handle())
        .field("buffer", lock.buffer())
        .finish();
}
