// `CommandBuffer`: one command buffer allocated from a `CommandPool`, which
// it keeps alive. Vulkan requires a command buffer to be externally
// synchronised, so its handle sits in a Vutex: held for the whole of a
// recording (`CommandBufferRecordingLock`) and while it is being submitted.
//
// Recorded objects live as long as the device may use them: a command
// buffer keeps an owner of every object its recorded commands name (the
// pipeline, layouts, descriptor sets, buffers, render pass, framebuffer and
// images) until it is recorded again (begun, or reset and not recorded
// again in the same lock), or destroyed. A user may therefore drop its own
// owners right after recording and still submit. A new recording keeps
// what it names again without touching a count, in the order it names
// them, and lets go of the rest of the previous recording's objects when it
// ends; the list is reused, so a recording that names no more objects than
// the one before allocates nothing. A reset of the pool releases nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/error.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::command::buffer {

namespace recording {
class CommandBufferRecordingLock;
}  // namespace recording

namespace detail {

// One place of the list as a recording reads it: the kept object's address,
// which a command compares with the owner it names, and the object's handle
// where its kind has one fixed for its life (zero for a locked kind). A
// command that finds its object kept hands this handle to Vulkan, so a
// recording that names what it named before reads the list and not the
// objects; the entry's owner keeps the object, and so the handle, alive.
struct RecordedEntry {
    const void* object = nullptr;
    std::uint64_t handle = 0;
};

// The owners a command buffer keeps of the objects its commands name, in
// the order they were first named. Entries before `held_end` are held; the
// list always has one empty entry after them, so a recording compares the
// entry at its cursor with the object it names without a bounds check.
// The entries of a frame's few objects sit inside the command buffer, so a
// recording reads them on the buffer's own lines and page; a list that
// outgrows them moves to the heap and stays there.
// `cursor` is where the recording in progress (or the last one) stands:
// entries before it are its own, those from it to `held_end` the previous
// recording's that it has not named again yet.
class RecordedObjects {
public:
    RecordedObjects() noexcept;
    RecordedObjects(const RecordedObjects&) = delete;
    RecordedObjects& operator=(const RecordedObjects&) = delete;

    RecordedEntry* first() const noexcept { return first_; }
    RecordedEntry* held_end() const noexcept { return held_end_; }
    RecordedEntry* cursor() const noexcept { return cursor_; }
    void set_cursor(RecordedEntry* cursor) noexcept { cursor_ = cursor; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(held_end_ - first_); }

    // Keeps `owner` (whose object `entry` describes) at place `index`, which
    // is at most `size()`, releasing the owner there. The list may move:
    // its users read `first()` again afterwards.
    void put(std::size_t index, RecordedEntry entry, util::AnyShared owner);
    // Releases the entries from `at` to `held_end`, which then is `at`.
    void release_from(RecordedEntry* at) noexcept;

    // The entries held inside the list, one of them the empty one.
    static constexpr std::size_t INLINE_ENTRIES = 16;

private:
    // The places first: a recording reads them beside the buffer's lock.
    RecordedEntry* first_;
    RecordedEntry* held_end_;
    RecordedEntry* cursor_;
    // Where the entries are: `inline_` until they outgrow it, then
    // `spilled_`, which is never emptied again. Only a change of an entry
    // touches the owners: `owners_[i]` holds the object of entry `i`.
    std::vector<RecordedEntry> spilled_;
    std::vector<util::AnyShared> owners_;
    RecordedEntry inline_[INLINE_ENTRIES];
};

}  // namespace detail

// Normally held through `util::Shared<CommandBuffer>`. Frees its handle
// back to the pool when it goes; the pool outlives all of its buffers.
// Cache-line aligned, with what a recording and a submission read of it
// (the lock word and handle, the device, the places of the kept-object
// list) in its first line.
class alignas(64) CommandBuffer : public util::handle::SynchronizedHandleBase<CommandBuffer> {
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
    // The pool's device, the device of every object recorded.
    const device::Device& device() const noexcept { return *device_; }
    const util::sync::inner::Vutex<VkCommandBuffer>& vutex() const noexcept { return command_buffer_; }
    const util::sync::inner::Vutex<VkCommandBuffer>& operator*() const noexcept {
        return command_buffer_;
    }
    // How many objects the buffer keeps alive for its recorded commands.
    std::size_t recorded_object_count() const noexcept { return recorded_.size(); }

private:
    friend util::SharedAccess;
    friend recording::CommandBufferRecordingLock;
    CommandBuffer(util::Shared<pool::CommandPool> pool, VkCommandBuffer command_buffer) noexcept
        : command_buffer_(command_buffer), pool_(std::move(pool)), device_(pool_->device().get()) {}

    // The handle first, at the buffer's own address (see `HandleOwner`);
    // destroying the cell releases nothing. The destructor frees the handle,
    // then the recorded objects go, and the pool last.
    util::sync::inner::Vutex<VkCommandBuffer> command_buffer_;
    util::Shared<pool::CommandPool> pool_;
    // Kept alive by the pool: read by every recorded command for the table.
    const device::Device* device_;
    // Written by recordings, which hold the buffer's lock.
    mutable detail::RecordedObjects recorded_;
};

}  // namespace brindok_core::command::buffer

BRINDOK_SHARED_EXTERN(brindok_core::command::buffer::CommandBuffer);

template <>
struct fmt::formatter<brindok_core::command::buffer::CommandBuffer>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::command::buffer::CommandBuffer& buffer,
                fmt::format_context& ctx) const;
};
