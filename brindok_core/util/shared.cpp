#include "brindok_core/util/shared.hpp"

#include <algorithm>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util {

namespace detail {

// The head of a chunk; the blocks follow it. `blocks` counts the live blocks,
// plus one while the chunk is its arena's current chunk.
struct ArenaChunk {
    std::size_t blocks;
    std::size_t bytes;
    std::size_t alignment;
};

namespace {

// The innermost active placement of this thread.
thread_local ObjectArena::Placement* innermost_placement = nullptr;

std::uintptr_t align_up(std::uintptr_t address, std::size_t alignment) noexcept {
    return (address + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
}

std::uintptr_t first_block(ArenaChunk* chunk) noexcept {
    return reinterpret_cast<std::uintptr_t>(chunk) + sizeof(ArenaChunk);
}

// A chunk of `bytes` at `alignment`, held once: by its arena, or for a chunk
// of its own by its one block.
ArenaChunk* new_chunk(std::size_t bytes, std::size_t alignment) {
    void* storage = ::operator new(bytes, std::align_val_t{alignment});
    return ::new (storage) ArenaChunk{.blocks = 1, .bytes = bytes, .alignment = alignment};
}

}  // namespace

void shared_count_overflow() {
    platform::fatal("shared owner count overflow");
}

BlockPlace place_block(std::size_t size, std::size_t alignment) {
    if (innermost_placement == nullptr) return {};
    return innermost_placement->arena_->allocate(size, alignment);
}

void release_block(ArenaChunk* chunk) noexcept {
    if (--chunk->blocks != 0) return;
    const std::size_t bytes = chunk->bytes;
    const std::size_t alignment = chunk->alignment;
    chunk->~ArenaChunk();
    ::operator delete(static_cast<void*>(chunk), bytes, std::align_val_t{alignment});
}

}  // namespace detail

ObjectArena::Placement::Placement(ObjectArena& arena) noexcept
    : arena_(&arena), outer_(detail::innermost_placement) {
    detail::innermost_placement = this;
}

void ObjectArena::Placement::end() noexcept {
    if (!active_) return;
    if (detail::innermost_placement != this) {
        platform::fatal("object arena placement ended while an inner one is active");
    }
    detail::innermost_placement = outer_;
    active_ = false;
}

ObjectArena::~ObjectArena() {
    for (const Placement* placement = detail::innermost_placement; placement != nullptr;
         placement = placement->outer_) {
        if (placement->arena_ == this) {
            platform::fatal("object arena ended while a placement of it is active");
        }
    }
    if (chunk_ != nullptr) detail::release_block(chunk_);
}

detail::BlockPlace ObjectArena::allocate(std::size_t size, std::size_t alignment) {
    const std::size_t head = detail::align_up(sizeof(detail::ArenaChunk), alignment);
    if (alignment > CHUNK_BYTES || size > CHUNK_BYTES - head) {
        // A chunk of its own, so that the current one goes on filling.
        detail::ArenaChunk* own = detail::new_chunk(head + size, std::max(alignment, CHUNK_BYTES));
        return {.at = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(own) + head), .chunk = own};
    }
    // Every object of the current chunk is gone: start it afresh.
    if (chunk_ != nullptr && chunk_->blocks == 1) next_ = detail::first_block(chunk_);
    std::uintptr_t at = detail::align_up(next_, alignment);
    if (chunk_ == nullptr || at > end_ || end_ - at < size) {
        detail::ArenaChunk* fresh = detail::new_chunk(CHUNK_BYTES, CHUNK_BYTES);
        if (chunk_ != nullptr) detail::release_block(chunk_);
        chunk_ = fresh;
        next_ = detail::first_block(fresh);
        end_ = reinterpret_cast<std::uintptr_t>(fresh) + CHUNK_BYTES;
        at = detail::align_up(next_, alignment);
    }
    ++chunk_->blocks;
    next_ = at + size;
    return {.at = reinterpret_cast<void*>(at), .chunk = chunk_};
}

}  // namespace brindok_core::util
