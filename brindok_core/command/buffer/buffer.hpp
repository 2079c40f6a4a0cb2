// `CommandBuffer`: one command buffer allocated from a `CommandPool`, which
// it keeps alive. Vulkan requires a command buffer to be externally
// synchronised, so its handle sits in a Vutex: held for the whole of a
// recording (`CommandBufferRecordingLock`) and while it is being submitted.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/error.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::command::buffer {

namespace recording {
class CommandBufferRecordingLock;
}  // namespace recording

// Normally held through `util::Shared<CommandBuffer>`. Frees its handle
// back to the pool when it goes; the pool outlives all of its buffers.
class CommandBuffer : public util::handle::SynchronizedHandleBase<CommandBuffer> {
public:
    // One buffer from `pool`, at `level` (primary or secondary). On failure the pool
    // reference goes with the call.
    [[nodiscard]] static std::expected<util::Shared<CommandBuffer>, error::CommandBufferError> create(
        util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level);
    // `count` buffers in one allocation, each holding its own pool reference.
    [[nodiscard]] static std::expected<std::vector<util::Shared<CommandBuffer>>, error::CommandBufferError>
    new_multiple(util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level, std::uint32_t count);
    // Takes over a buffer the caller allocated from `pool`.
    [[nodiscard]] static CommandBuffer from_existing(util::Shared<pool::CommandPool> pool,
                                                     VkCommandBuffer command_buffer) noexcept {
        return CommandBuffer(std::move(pool), command_buffer);
    }

    // Locks the buffer, then the pool to free it into: the buffer's lock is
    // always taken first.
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // Holds the buffer's lock until the returned value goes; a held lock
    // stops the program with "vutex poisoned".
    [[nodiscard]] recording::CommandBufferRecordingLock lock_recording() const;

    const util::Shared<pool::CommandPool>& pool() const noexcept { return pool_; }
    const util::sync::inner::Vutex<VkCommandBuffer>& vutex() const noexcept { return command_buffer_; }
    const util::sync::inner::Vutex<VkCommandBuffer>& operator*() const noexcept {
        return command_buffer_;
    }

private:
    friend util::SharedAccess;
    CommandBuffer(util::Shared<pool::CommandPool> pool, VkCommandBuffer command_buffer) noexcept
        : command_buffer_(command_buffer), pool_(std::move(pool)) {}

    // The handle first, at the buffer's own address (see `HandleOwner`);
    // destroying the cell releases nothing, so the pool still goes last.
    util::sync::inner::Vutex<VkCommandBuffer> command_buffer_;
    util::Shared<pool::CommandPool> pool_;
};

}  // namespace brindok_core::command::buffer

BRINDOK_SHARED_EXTERN(brindok_core::command::buffer::CommandBuffer);

template <>
struct fmt::formatter<brindok_core::command::buffer::CommandBuffer>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::command::buffer::CommandBuffer& buffer,
                fmt::format_context& ctx) const;
};

// A command buffer is recorded through its lock.
#include "brindok_core/command/buffer/recording.hpp"
