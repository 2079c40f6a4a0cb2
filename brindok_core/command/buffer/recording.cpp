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
