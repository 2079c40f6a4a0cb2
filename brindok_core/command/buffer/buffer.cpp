#include "brindok_core/command/buffer/buffer.hpp"

namespace brindok_core::command::buffer {

namespace {


}  // namespace

std::expected<util::Shared<CommandBuffer>, error::CommandBufferError> CommandBuffer::create(
    util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level) {
    const auto command_buffer = pool->allocate_command_buffer(level);
    if (!command_buffer) return std::unexpected(command_buffer.error());
    return util::Shared<CommandBuffer>::make(std::move(pool), *command_buffer);
}

std::expected<std::vector<util::Shared<CommandBuffer>>, error::CommandBufferError>
CommandBuffer::new_multiple(util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level, std::uint32_t count) {
    const auto handles = pool->allocate_command_buffers(level, count);
    if (!handles) return std::unexpected(handles.error());
    std::vector<util::Shared<CommandBuffer>> buffers;
    buffers.reserve(handles->size());
    for (VkCommandBuffer handle : *handles) {
        buffers.push_back(util::Shared<CommandBuffer>::make(pool, handle));
    }
    return buffers;
}

CommandBuffer::~CommandBuffer() {
    const auto command_buffer = util::sync::inner::lock_or_stop(command_buffer_);
    pool_->free_command_buffers({&*command_buffer, 1});
}

}  // namespace brindok_core::command::buffer

fmt::format_context::iterator fmt::formatter<brindok_core::command::buffer::CommandBuffer>::format(
    const brindok_core::command::buffer::CommandBuffer& buffer, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "CommandBuffer")
        .field("pool", buffer.pool())
        .field("command_buffer", buffer.vutex())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::command::buffer::CommandBuffer);
