// The library's one shared owner: `Shared<T>` with its non-owning `Weak<T>`.
// The object and both counts live in one allocation; the counts are plain
// machine words, since no object is ever handed to another thread. An
// `ObjectArena` lets a caller keep chosen objects side by side in memory.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace brindok_core::util {

template <class T>
class Shared;
template <class T>
class Weak;
class AnyShared;
class ObjectArena;

// Lets `Shared<T>::make` reach a private constructor: an object type that
// only wants to be made through its factory writes `friend util::SharedAccess;`.
class SharedAccess {
    template <class T>
    friend class Shared;

    template <class T, class... Args>
    static void construct(T* at, Args&&... args) {
        ::new (static_cast<void*>(at)) T(std::forward<Args>(args)...);
    }
};

namespace detail {

// Ends the process: a count that would wrap around means a leak of owners.
[[noreturn]] void shared_count_overflow();

inline void increment_count(std::size_t& count) noexcept {
    if (count == std::numeric_limits<std::size_t>::max()) [[unlikely]] {
        shared_count_overflow();
    }
    ++count;
}

// A page of an `ObjectArena`; its layout is the arena's own (shared.cpp).
struct ArenaChunk;

// Where a new block goes: into the arena that the thread's innermost
// placement names, or, when there is none (`at` is null), onto the heap.
struct BlockPlace {
    void* at = nullptr;
    ArenaChunk* chunk = nullptr;
};
[[nodiscard]] BlockPlace place_block(std::size_t size, std::size_t alignment);
// A block of `chunk` is gone; the chunk goes with its last block.
void release_block(ArenaChunk* chunk) noexcept;

template <class T>
struct SharedBlock {
    // First, so that an owner's pointer is the object's address: a pointer
    // into the object's first member needs no offset added.
    union {
        T value;
    };
    std::size_t strong = 1;
    // The Weak owners, plus one held jointly by all strong owners, so that
    // the block outlives the object's destructor even if that drops a Weak.
    std::size_t weak = 1;
    // The arena chunk the block sits in, or null for a block of its own on
    // the heap: the block knows how it is freed, whoever drops it last.
    ArenaChunk* chunk = nullptr;

    SharedBlock() noexcept {}
    ~SharedBlock() {}
};

// The cold ends of an object's life stay out of line, so that copying and
// dropping an owner inline to a count update and one compare.
template <class T>
[[gnu::noinline]] void free_block(SharedBlock<T>* block) noexcept {
    ArenaChunk* const chunk = block->chunk;
    std::destroy_at(block);
    if (chunk != nullptr) {
        release_block(chunk);
    } else {
        std::allocator<SharedBlock<T>>().deallocate(block, 1);
    }
}

template <class T>
void drop_weak(SharedBlock<T>* block) noexcept {
    if (--block->weak == 0) free_block(block);
}

template <class T>
[[gnu::noinline]] void destroy_object(SharedBlock<T>* block) noexcept {
    std::destroy_at(&block->value);
    drop_weak(block);
}

}  // namespace detail

// A strong owner. Copying adds an owner; when the last one goes the object
// is destroyed. A moved-from owner is empty and may only be assigned to or
// destroyed.
template <class T>
class Shared {
public:
    // In the arena of the thread's innermost `ObjectArena::Placement`, if
    // there is one, otherwise on the heap.
    template <class... Args>
    [[nodiscard]] static Shared make(Args&&... args) {
        using Block = detail::SharedBlock<T>;
        const detail::BlockPlace place = detail::place_block(sizeof(Block), alignof(Block));
        Block* block = place.at != nullptr ? static_cast<Block*>(place.at) : std::allocator<Block>().allocate(1);
        std::construct_at(block);
        block->chunk = place.chunk;
        try {
            SharedAccess::construct(&block->value, std::forward<Args>(args)...);
        } catch (...) {
            detail::free_block(block);
            throw;
        }
        return Shared(block);
    }

    Shared(const Shared& other) noexcept : block_(other.block_) {
        if (block_) detail::increment_count(block_->strong);
    }
    Shared(Shared&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Shared& operator=(Shared other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Shared() { reset(); }

    T* get() const noexcept { return &block_->value; }
    // Only an owner of an object may be dereferenced. Said to the compiler,
    // which then drops the null tests of pointers into the object (a lock
    // guard's release of a Vutex at the object's address, say).
    T& operator*() const noexcept {
        if (block_ == nullptr) std::unreachable();
        return block_->value;
    }
    T* operator->() const noexcept { return &**this; }

    std::size_t use_count() const noexcept { return block_ ? block_->strong : 0; }
    std::size_t weak_count() const noexcept { return block_ ? block_->weak - 1 : 0; }

    [[nodiscard]] Weak<T> downgrade() const noexcept { return Weak<T>(block_); }

    // Whether both owners hold the same object (as opposed to `==`, which
    // compares the objects).
    static bool ptr_eq(const Shared& a, const Shared& b) noexcept { return a.block_ == b.block_; }

    // Owners compare as the objects they hold.
    friend bool operator==(const Shared& a, const Shared& b)
        requires std::equality_comparable<T>
    {
        return *a == *b;
    }
    friend auto operator<=>(const Shared& a, const Shared& b)
        requires std::three_way_comparable<T>
    {
        return *a <=> *b;
    }

private:
    friend class Weak<T>;
    friend class AnyShared;

    explicit Shared(detail::SharedBlock<T>* block) noexcept : block_(block) {}

    void reset() noexcept {
        if (!block_) return;
        detail::SharedBlock<T>* block = std::exchange(block_, nullptr);
        if (--block->strong == 0) detail::destroy_object(block);
    }

    detail::SharedBlock<T>* block_;
};

// A non-owning reference that can become a strong owner again while the
// object lives. A default-made Weak refers to nothing.
template <class T>
class Weak {
public:
    Weak() noexcept = default;
    Weak(const Weak& other) noexcept : block_(other.block_) {
        if (block_) detail::increment_count(block_->weak);
    }
    Weak(Weak&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Weak& operator=(Weak other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Weak() {
        if (block_) detail::drop_weak(block_);
    }

    // A new strong owner, or none once the object is gone.
    [[nodiscard]] std::optional<Shared<T>> upgrade() const noexcept {
        if (!block_ || block_->strong == 0) return std::nullopt;
        detail::increment_count(block_->strong);
        return Shared<T>(block_);
    }

    std::size_t strong_count() const noexcept { return block_ ? block_->strong : 0; }

private:
    friend class Shared<T>;

    explicit Weak(detail::SharedBlock<T>* block) noexcept : block_(block) {
        if (block_) detail::increment_count(block_->weak);
    }

    detail::SharedBlock<T>* block_ = nullptr;
};

// A strong owner of an object of any kind: what a list keeps when it holds
// objects of several kinds alive (a command buffer's recorded objects). It
// takes over a `Shared<T>` and lets go of it as that owner would; an empty
// one holds nothing. Its identity is the object's address, which a `Shared`
// gives by `get()`, so a list can ask whether it already holds an object
// without touching a count.
class AnyShared {
public:
    AnyShared() noexcept = default;
    template <class T>
    explicit AnyShared(Shared<T>&& owner) noexcept
        : object_(std::exchange(owner.block_, nullptr)), drop_(&drop<T>) {}
    AnyShared(AnyShared&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), drop_(other.drop_) {}
    AnyShared& operator=(AnyShared&& other) noexcept {
        AnyShared taken(std::move(other));
        std::swap(object_, taken.object_);
        std::swap(drop_, taken.drop_);
        return *this;
    }
    AnyShared(const AnyShared&) = delete;
    AnyShared& operator=(const AnyShared&) = delete;
    ~AnyShared() { reset(); }

    // The object held, or null.
    const void* get() const noexcept { return object_; }
    void reset() noexcept {
        if (object_ != nullptr) drop_(std::exchange(object_, nullptr));
    }

private:
    // The block starts with its object, so the object's address is the
    // block's.
    template <class T>
    static void drop(void* object) noexcept {
        Shared<T> owner(static_cast<detail::SharedBlock<T>*>(object));
    }

    void* object_ = nullptr;
    void (*drop_)(void*) noexcept = nullptr;
};

// A bump region for shared objects that should sit together in memory, such
// as the objects every frame of a renderer touches: while a placement of the
// arena is active on a thread, each `Shared<T>::make` there takes its block
// from the arena's current chunk, one page-aligned page, so that the objects
// share pages (and the prefetchers' neighbourhoods) instead of lying wherever
// the heap puts them.
//
// Ownership stays the shared owner's: a chunk lives until the arena has left
// it and the last block in it is freed, so the arena may end long before its
// objects. A block that does not fit the rest of the current chunk starts a
// new one; a block larger than a chunk gets a chunk of its own. Space is
// reused only once every object of the current chunk is gone. Single-threaded,
// like the owner.
class ObjectArena {
public:
    static constexpr std::size_t CHUNK_BYTES = 4096;

    // An active placement of an arena, ended by `end` or its destructor.
    // Placements nest; they end innermost first, or the program stops.
    class [[nodiscard]] Placement {
    public:
        Placement(const Placement&) = delete;
        Placement& operator=(const Placement&) = delete;
        ~Placement() { end(); }

        // Later objects go where they went before; a second call does nothing.
        void end() noexcept;

    private:
        friend class ObjectArena;
        friend detail::BlockPlace detail::place_block(std::size_t, std::size_t);

        explicit Placement(ObjectArena& arena) noexcept;

        ObjectArena* arena_;
        Placement* outer_;
        bool active_ = true;
    };

    // Takes no memory until the first object.
    ObjectArena() noexcept = default;
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;
    // Leaves the current chunk to its objects. Stops the program if a
    // placement of the arena is still active.
    ~ObjectArena();

    // Places the thread's new shared objects in this arena from now until the
    // placement ends.
    [[nodiscard]] Placement place() noexcept { return Placement(*this); }

private:
    friend detail::BlockPlace detail::place_block(std::size_t, std::size_t);

    [[nodiscard]] detail::BlockPlace allocate(std::size_t size, std::size_t alignment);

    detail::ArenaChunk* chunk_ = nullptr;
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0;
};

}  // namespace brindok_core::util

// A kind held through `Shared` names itself in BRINDOK_SHARED_EXTERN(Kind)
// in its header, at global scope after its class, and in
// BRINDOK_SHARED_INSTANTIATE(Kind) in its source: the cold ends of its owners
// (the object's destruction and the block's release, with the destructors
// they inline) are then compiled once, in the library, instead of in every
// file that lets go of an owner.
#define BRINDOK_SHARED_EXTERN(Kind)                                                                  \
    extern template void brindok_core::util::detail::destroy_object<Kind>(                           \
        brindok_core::util::detail::SharedBlock<Kind>*) noexcept;                                    \
    extern template void brindok_core::util::detail::free_block<Kind>(                               \
        brindok_core::util::detail::SharedBlock<Kind>*) noexcept
#define BRINDOK_SHARED_INSTANTIATE(Kind)                                                             \
    template void brindok_core::util::detail::destroy_object<Kind>(                                  \
        brindok_core::util::detail::SharedBlock<Kind>*) noexcept;                                    \
    template void brindok_core::util::detail::free_block<Kind>(brindok_core::util::detail::SharedBlock<Kind>*) noexcept

// An owner renders as the object it holds.
template <class T>
struct fmt::formatter<brindok_core::util::Shared<T>> : fmt::formatter<T> {
    auto format(const brindok_core::util::Shared<T>& owner, fmt::format_context& ctx) const {
        return fmt::formatter<T>::format(*owner, ctx);
    }
};
