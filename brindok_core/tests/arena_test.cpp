// Objects placed in an ObjectArena: where they go, how long their chunks
// live, and what the arena does on failure. This program replaces the
// page-aligned operator new to count the chunks alive and to fail on request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/owner_log.hpp"
#include "brindok_core/util/shared.hpp"

namespace {

using brindok_core::util::ObjectArena;
using brindok_core::util::Shared;
using brindok_core::util::Weak;

// Chunks are allocated with at least this alignment, so two addresses with the same quotient by
// PAGE lie in the same chunk.
constexpr std::size_t PAGE = ObjectArena::CHUNK_BYTES;

// Tests compare this with a count taken at their start, not with zero, so chunks held elsewhere do
// not disturb them.
std::size_t live_chunks = 0;
// Works once: operator new clears the flag as it throws, so the allocation after that succeeds
// again.
bool fail_next_chunk = false;

// The alignment alone marks a chunk. A Line made on the heap asks for less than PAGE and stays out
// of the count.
bool is_chunk(std::align_val_t alignment) { return static_cast<std::size_t>(alignment) >= PAGE; }

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (is_chunk(alignment)) {
        // Throwing before the increment keeps the count balanced, since an allocation that failed
        // is never deleted.
        if (std::exchange(fail_next_chunk, false)) throw std::bad_alloc();
        ++live_chunks;
    }
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t alignment) noexcept {
    // Deleting null is allowed and must not lower the count.
    if (p != nullptr && is_chunk(alignment)) --live_chunks;
    std::free(p);
}
// The compiler may pick this sized form for a delete; forwarding it keeps the counting in one
// place.
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept { ::operator delete(p, alignment); }

namespace {

using brindok_core::test::Child;
using brindok_core::test::Log;
using brindok_core::test::Parent;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
std::uintptr_t page_of(const void* p) { return address(p) / PAGE; }

template <class T>
std::uintptr_t page_of(const Shared<T>& owner) {
    // Measures where the object lies, not where its owner does; the owners in these tests are
    // locals.
    return page_of(owner.get());
}

// Lets go of this owner now.
template <class T>
void drop(Shared<T>& owner) {
    // Moving into a local ties the release to the end of this call instead of the end of the
    // caller's scope.
    [[maybe_unused]] const Shared<T> gone = std::move(owner);
}

struct Small {
    int value;
};

// Stricter alignment than Small, so an arena that mixes the two has to leave padding.
struct alignas(64) Line {
    std::byte bytes[64];
};

template <std::size_t N>
struct Bytes {
    std::byte bytes[N];
};

// The block is obtained before the constructor runs, so the throw leaves a block that somebody
// must give back.
struct Throws {
    Throws() { throw std::runtime_error("constructor failed"); }
};

TEST(ObjectArena, PlacedObjectsShareOnePageInCreationOrderAndKeepTheirAlignment) {
    ObjectArena arena;
    auto before = Shared<Small>::make(1);
    auto placement = arena.place();
    auto small = Shared<Small>::make(2);
    auto line = Shared<Line>::make();
    auto other_small = Shared<Small>::make(3);
    auto other_line = Shared<Line>::make();
    placement.end();
    placement.end();  // a second end does nothing
    auto after = Shared<Small>::make(4);

    for (const std::uintptr_t p : {page_of(line), page_of(other_small), page_of(other_line)}) {
        EXPECT_EQ(p, page_of(small));
    }
    // The order is strict even though padding before a Line could leave room for a Small:
    // placement only moves forward.
    EXPECT_LT(address(small.get()), address(line.get()));
    EXPECT_LT(address(line.get()), address(other_small.get()));
    EXPECT_LT(address(other_small.get()), address(other_line.get()));
    EXPECT_EQ(address(line.get()) % 64, 0u);
    EXPECT_EQ(address(other_line.get()) % 64, 0u);
    // An arena takes objects only while a placement is active; one made before or after it lands
    // elsewhere.
    EXPECT_NE(page_of(before), page_of(small));
    EXPECT_NE(page_of(after), page_of(small));
    // 2 + 3 + 4 = 9 shows that no neighbour overwrote a value.
    EXPECT_EQ(small->value + other_small->value + after->value, 9);
}

TEST(ObjectArena, ChunksLiveUntilTheArenaAndTheirLastBlockAreGone) {
    const std::size_t chunks = live_chunks;
    Log log;
    // The result is built while the placement is active. Then the locals go in reverse order, the
    // placement before its arena, as the arena requires.
    Shared<Child> child = [&] {
        ObjectArena arena;
        const auto placement = arena.place();
        auto parent = Shared<Parent>::make(&log);
        return Shared<Child>::make(std::move(parent), &log);
    }();
    // The arena is gone; its chunk stays with the objects in it.
    EXPECT_EQ(live_chunks, chunks + 1);
    Weak<Parent> weak_parent = child->parent.downgrade();
    Shared<Parent> parent = child->parent;
    // No placement is active here, so the new pair goes on the heap. The old child dies, while its
    // parent lives on through the local owner.
    child = Shared<Child>::make(Shared<Parent>::make(&log), &log);
    EXPECT_EQ(log, Log{"child (parent alive)"});
    EXPECT_EQ(live_chunks, chunks + 1);
    // This lets go of the last strong owner of the arena's parent, so its destructor logs now,
    // although its block remains.
    parent = child->parent;
    EXPECT_EQ(log, (Log{"child (parent alive)", "parent"}));
    // A Weak owner keeps the block, and so the chunk.
    EXPECT_EQ(live_chunks, chunks + 1);
    EXPECT_FALSE(weak_parent.upgrade().has_value());
    weak_parent = Weak<Parent>();
    EXPECT_EQ(live_chunks, chunks);
}

TEST(ObjectArena, AnEmptiedChunkIsReusedAndAFullOneMakesRoom) {
    const std::size_t chunks = live_chunks;
    ObjectArena arena;
    const auto placement = arena.place();

    auto a = Shared<Small>::make(1);
    const void* first = a.get();
    drop(a);
    auto b = Shared<Small>::make(2);
    // Dropping a left no live block in the chunk, so b takes the address a had.
    EXPECT_EQ(b.get(), first) << "the chunk was empty, so it starts afresh";
    auto c = Shared<Small>::make(3);
    auto d = Shared<Small>::make(4);
    drop(c);
    auto e = Shared<Small>::make(5);
    EXPECT_GT(address(e.get()), address(d.get())) << "a hole before a live object stays one";
    EXPECT_EQ(live_chunks, chunks + 1);

    // A block larger than a chunk gets one of its own; the current chunk
    // goes on filling.
    auto large = Shared<Bytes<2 * PAGE>>::make();
    // One chunk for the small objects and one for the large block.
    EXPECT_EQ(live_chunks, chunks + 2);
    auto f = Shared<Small>::make(6);
    EXPECT_EQ(page_of(f), page_of(b));
    EXPECT_GT(address(f.get()), address(e.get()));
    drop(large);
    EXPECT_EQ(live_chunks, chunks + 1);

    // Blocks that do not fit the rest start a new chunk; the old one stays
    // while its objects do.
    std::vector<Shared<Bytes<PAGE / 3>>> thirds;
    // The small objects already use part of the chunk, so two thirds still fit beside them and the
    // last one needs a new chunk.
    for (int i = 0; i < 3; ++i) thirds.push_back(Shared<Bytes<PAGE / 3>>::make());
    EXPECT_EQ(live_chunks, chunks + 2);
    EXPECT_EQ(page_of(thirds[1]), page_of(b));
    EXPECT_NE(page_of(thirds[2]), page_of(b));
    // Pointers are listed because an initializer list of owners would copy them and keep the
    // objects alive.
    for (auto* owner : {&b, &d, &e}) drop(*owner);
    drop(thirds[0]);
    drop(thirds[1]);
    EXPECT_EQ(live_chunks, chunks + 2) << "f still lives in the first chunk";
    // The first chunk is no longer being filled, so it is freed with its last object although the
    // arena still exists. The chunk of thirds[2] remains.
    drop(f);
    EXPECT_EQ(live_chunks, chunks + 1);
}

TEST(ObjectArena, FailuresLeaveTheArenaUsableAndNothingBehind) {
    const std::size_t chunks = live_chunks;
    {
        // The inner scope ends the arena, so the last check sees whether any chunk was left
        // behind.
        ObjectArena arena;
        const auto placement = arena.place();
        // No chunk to be had: the make fails as a heap allocation would.
        fail_next_chunk = true;
        EXPECT_THROW((void)Shared<Small>::make(1), std::bad_alloc);
        EXPECT_EQ(live_chunks, chunks);

        auto first = Shared<Small>::make(2);
        const void* first_address = first.get();
        drop(first);
        // A throwing constructor gives its block back.
        EXPECT_THROW((void)Shared<Throws>::make(), std::runtime_error);
        auto again = Shared<Small>::make(3);
        // Had the failed make kept its block, the chunk would not be empty and this object would
        // come after that block.
        EXPECT_EQ(again.get(), first_address);
        EXPECT_EQ(live_chunks, chunks + 1);
    }
    EXPECT_EQ(live_chunks, chunks);
}

TEST(ObjectArena, PlacementsNestAndEndInnermostFirst) {
    ObjectArena outer;
    ObjectArena inner;
    auto outer_placement = outer.place();
    auto in_outer = Shared<Small>::make(1);
    std::uintptr_t in_inner_page = 0;
    {
        const auto inner_placement = inner.place();
        // The temporary dies with this statement, so only its page number is kept for the later
        // comparisons.
        in_inner_page = page_of(Shared<Small>::make(2));
        auto also_inner = Shared<Small>::make(3);
        EXPECT_EQ(page_of(also_inner), in_inner_page);
    }
    auto back_in_outer = Shared<Small>::make(4);
    EXPECT_EQ(page_of(back_in_outer), page_of(in_outer));
    EXPECT_NE(page_of(in_outer), in_inner_page);
    outer_placement.end();
    auto on_heap = Shared<Small>::make(5);
    EXPECT_NE(page_of(on_heap), page_of(in_outer));
}

TEST(ObjectArenaDeathTest, MisusedPlacementsStop) {
    EXPECT_DEATH(
        {
            ObjectArena first;
            ObjectArena second;
            auto outer = first.place();
            auto inner = second.place();
            outer.end();
        },
        "object arena placement ended while an inner one is active");
    // Holding the arena by pointer lets it end before its placement, which the reverse destruction
    // of plain locals would prevent.
    EXPECT_DEATH(
        {
            auto arena = std::make_unique<ObjectArena>();
            auto placement = arena->place();
            arena.reset();
        },
        "object arena ended while a placement of it is active");
}

// Library objects on the device: an allocation's cache-line alignment holds
// in the arena, and the objects work and release after the arena has ended.
TEST(ObjectArena, DeviceObjectsPlacedTogetherOutliveTheArena) {
    namespace core = brindok_core;
    using core::memory::device::NaiveDeviceMemoryAllocator;
    using core::resource::buffer::Buffer;
    using core::resource::buffer::BufferAllocatorParams;

    auto device = core::test::make_device().device;
    auto allocator = NaiveDeviceMemoryAllocator::create(device);
    // Counted after the device and allocator exist, so only chunks from the lambda make a
    // difference.
    const std::size_t chunks = live_chunks;
    auto [fence, buffer] = [&] {
        ObjectArena arena;
        const auto placement = arena.place();
        auto made_fence = core::sync::fence::Fence::create(device, 0);
        auto made_buffer =
            Buffer::create(device, core::util::non_zero::NonZeroU64::from(64).value(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                           core::queue::sharing_mode::SharingMode::one(0),
                           BufferAllocatorParams<NaiveDeviceMemoryAllocator>::Some(
                               allocator, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
        // ASSERT macros return void and cannot be used in a lambda that returns a value, so
        // failure throws.
        if (!made_fence || !made_buffer) throw std::runtime_error("could not make the objects");
        return std::pair(std::move(*made_fence), std::move(*made_buffer));
    }();
    EXPECT_EQ(live_chunks, chunks + 1);
    ASSERT_TRUE(buffer->memory().has_value());
    const auto& memory = *buffer->memory();
    EXPECT_EQ(address(&memory) % 64, 0u);
    EXPECT_EQ(page_of(&memory), page_of(fence));

    namespace mapped = core::memory::device::mapped;
    const std::uint32_t word = 0x5eed;
    // Returning Continue leaves the memory mapped, which is why a vkUnmapMemory is expected when
    // the buffer is released.
    const auto written = memory.map_memory_with([&](mapped::DeviceMemoryMappingAccess& access) {
        access.write_slice(std::span(&word, 1), 0);
        EXPECT_TRUE(access.flush().has_value());
        return mapped::MappingAccessResult::Continue;
    });
    EXPECT_TRUE(written.has_value());
    EXPECT_TRUE(fence->reset().has_value());

    core::test::clear_record();
    drop(buffer);
    // The buffer and its memory are gone, but the fence shares their chunk and keeps it.
    EXPECT_EQ(live_chunks, chunks + 1);
    drop(fence);
    EXPECT_EQ(live_chunks, chunks);
    const auto calls = core::test::recorded_calls();
    for (const char* command : {"vkUnmapMemory", "vkDestroyBuffer", "vkFreeMemory", "vkDestroyFence"}) {
        EXPECT_EQ(gorlet::test::layer::count_calls(calls, {command}), 1u) << command;
    }
}

}  // namespace
