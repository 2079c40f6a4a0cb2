// `CommandBufferRecordingLock`: a command buffer's lock, held on the
// caller's stack for the whole of a recording, so that the buffer cannot be
// submitted or recorded elsewhere meanwhile. Commands the lock does not
// offer are recorded with direct Vulkan calls on `handle()`.
#pragma once

#include <cstdint>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/rendering.hpp"
#include "brindok_core/pipeline/compute.hpp"
#include "brindok_core/query/query.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::command::buffer::recording {

class CommandBufferRecordingLock {
public:
    // Locks `buffer`; a held lock stops the program with "vutex poisoned".
    [[nodiscard]] static CommandBufferRecordingLock create(const buffer::CommandBuffer& buffer) {
        return CommandBufferRecordingLock(buffer);
    }

    CommandBufferRecordingLock(CommandBufferRecordingLock&&) noexcept = default;
    CommandBufferRecordingLock& operator=(CommandBufferRecordingLock&&) = delete;

    // Records vkCmdClearColorImage of `ranges` of `image`, which is in
    // `image_layout`.
    void clear_color_image(const resource::image::Image& image,
                           resource::image::params::ImageLayoutClearColorImage image_layout,
                           const VkClearColorValue& color,
                           std::span<const VkImageSubresourceRange> ranges) const;

    // Binds `pipeline` at the compute bind point.
    void bind_pipeline(const pipeline::compute::ComputePipeline& pipeline) const noexcept;
    // Records vkCmdDispatch of `x` × `y` × `z` workgroups of the bound
    // compute pipeline.
    void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) const noexcept;

    // Resets `range` for its next use; a query is written only after a
    // reset.
    void reset_query_pool(const query::QueryRange& range) const noexcept;
    // Writes the time at which the work before it reached `stage` into
    // `query`.
    void write_timestamp(VkPipelineStageFlagBits stage, const query::TimestampQuery& query) const noexcept;
    // Counts the samples that pass between the two into `query`;
    // VK_QUERY_CONTROL_PRECISE_BIT asks for an exact count.
    void begin_query(const query::OcclusionQuery& query, VkQueryControlFlags flags) const noexcept;
    void end_query(const query::OcclusionQuery& query) const noexcept;

    // Begins dynamic rendering into the attachments of `info` (the device
    // needs the dynamicRendering feature); draws until `end_rendering` go
    // there.
    void begin_rendering(const rendering::RenderingInfo& info) const noexcept;
    void end_rendering() const noexcept;

    // The locked handle, valid while this lock lives.
    VkCommandBuffer handle() const noexcept { return *lock_; }
    const util::sync::inner::VutexGuard<VkCommandBuffer>& lock() const noexcept { return lock_; }
    const buffer::CommandBuffer& buffer() const noexcept { return buffer_; }

private:
    explicit CommandBufferRecordingLock(const buffer::CommandBuffer& buffer)
        : lock_(util::sync::inner::lock_or_stop(buffer.vutex())), buffer_(buffer) {}

    util::sync::inner::VutexGuard<VkCommandBuffer> lock_;
    const buffer::CommandBuffer& buffer_;
};

}  // namespace brindok_core::command::buffer::recording

namespace brindok_core::command::buffer {

inline recording::CommandBufferRecordingLock CommandBuffer::lock_recording() const {
    return recording::CommandBufferRecordingLock::create(*this);
}

}  // namespace brindok_core::command::buffer

// "CommandBufferRecordingLock { lock: <COMMAND_BUFFER 0x…>, buffer: CommandBuffer { … } }"
template <>
struct fmt::formatter<brindok_core::command::buffer::recording::CommandBufferRecordingLock>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::command::buffer::recording::CommandBufferRecordingLock& lock,
                fmt::format_context& ctx) const;
};
