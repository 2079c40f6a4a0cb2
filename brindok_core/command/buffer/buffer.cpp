/*
 * Allocates command buffers from a pool, gives their handles back on destruction, and maintains
 * the list of owners that recordings fill. A recording calls `put` when the object it names is not
 * the one at its place, and `release_from` drops what lies past its end. Entries and owners are
 * parallel lists, changed here together so that each held entry has its owner at the same index.
 */
#include "brindok_core/command/buffer/buffer.hpp"

#include <algorithm>

namespace brindok_core::command::buffer {

namespace detail {

// All three places start at `inline_[0]`, so `size()` is 0 and that first entry is the empty one.
// They point into the object itself.
RecordedObjects::RecordedObjects() noexcept : first_(inline_), held_end_(inline_), cursor_(inline_) {}

void RecordedObjects::put(std::size_t index, RecordedEntry entry, util::AnyShared owner) {
    std::size_t held = size();
    if (index == held) {
        // Room for the owners of a list that fills its inline entries, once.
        if (owners_.capacity() == 0) owners_.reserve(INLINE_ENTRIES);
        owners_.push_back(std::move(owner));
        ++held;
        const std::size_t capacity = spilled_.empty() ? INLINE_ENTRIES : spilled_.size();
        // With 15 entries held, a put at index 15 makes `held` 16, equal to the inline capacity,
        // so the list moves to 32 heap entries and entry 16 is the empty one. `cursor_` is not
        // moved along; the recording lock counts in places and sets it when it goes.
        if (held == capacity) {
            // The empty entry after the held ones needs a place: move the
            // list to the heap, or to a larger heap block.
            std::vector<RecordedEntry> larger(capacity * 2);
            std::copy(first_, first_ + held, larger.begin());
            spilled_ = std::move(larger);
            first_ = spilled_.data();
        }
    } else {
        // Later entries stay: after A, B, C, a recording that names A, D puts D over B and leaves
        // C for `release_from`.
        owners_[index] = std::move(owner);
    }
    first_[index] = entry;
    held_end_ = first_ + held;
}

void RecordedObjects::release_from(RecordedEntry* at) noexcept {
    const std::size_t index = static_cast<std::size_t>(at - first_);
    // Cleared entries keep the one at `held_end_` empty. A stale address could match a new object
    // allocated there, which would then be taken as kept without an owner.
    for (RecordedEntry* entry = at; entry != held_end_; ++entry) *entry = RecordedEntry{};
    owners_.erase(owners_.begin() + static_cast<std::ptrdiff_t>(index), owners_.end());
    held_end_ = at;
}

}  // namespace detail

std::expected<util::Shared<CommandBuffer>, error::CommandBufferError> CommandBuffer::create(
    util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level) {
    const auto command_buffer = pool->allocate_command_buffer(level);
    if (!command_buffer) return std::unexpected(command_buffer.error());
    return util::Shared<CommandBuffer>::make(std::move(pool), *command_buffer);
}

std::expected<std::vector<util::Shared<CommandBuffer>>, error::CommandBufferError>
CommandBuffer::new_multiple(util::Shared<pool::CommandPool> pool, VkCommandBufferLevel level, std::uint32_t count) {
    // One failure fails the whole request, and no buffer is returned.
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
    // The guard is local to the body, so the cell is unlocked again before the members are
    // destroyed.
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
