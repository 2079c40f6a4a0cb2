// Device memory: the slice writer and the memory type choice on their own,
// then allocations, mapping and host writes on lavapipe behind the test
// layer (recorded calls, made-up memory types, injected failures).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/memory/device/mapped.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/memory/device/never.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/heap_counter.hpp"

namespace brindok_core::memory::device {
namespace {

using mapped::DeviceMemoryMappingAccess;
using mapped::MappingAccessResult;
using mapped::SliceWriteStride;
using resource::buffer::Buffer;
using resource::buffer::BufferAllocatorParams;
using resource::buffer::BufferError;
using test::Call;
using test::Match;

namespace layer = gorlet::test::layer;

// A byte that still reads 0xaa after a write was left alone. The hand-written expectations below
// use small element values such as 1 to 6, so filler and data cannot be mistaken for each other.
constexpr std::byte FILL{0xaa};

// ---------------------------------------------------------------- slice writer

TEST(SliceWriteStride, StrideForElementSize) {
    struct Case {
        SliceWriteStride stride;
        std::uint64_t element_size;
        std::uint64_t expected;
        // The expected `{:?}` text, which also labels the case when a check fails. A
        // default-constructed stride has to print as Implicit.
        std::string debug;
    };
    const Case cases[] = {
        {SliceWriteStride::Implicit(), 12, 12, "Implicit"},
        {SliceWriteStride(), 4, 4, "Implicit"},
        {SliceWriteStride::Align(16), 12, 16, "Align(16)"},
        {SliceWriteStride::Align(4), 12, 12, "Align(4)"},
        {SliceWriteStride::Align(0), 12, 0, "Align(0)"},
        {SliceWriteStride::Stride(32), 12, 32, "Stride(32)"},
        {SliceWriteStride::Stride(3), 12, 12, "Stride(3)"},
        {SliceWriteStride::Stride(0), 12, 12, "Stride(0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stride.stride_for(c.element_size), c.expected) << c.debug;
        EXPECT_EQ(fmt::format("{:?}", c.stride), c.debug);
    }
}

// Two one-byte fields make a 2-byte element without padding, so the expected bytes can be listed
// by hand.
struct Pair {
    std::uint8_t a;
    std::uint8_t b;
};

// The bytes of `length` after writing `data` at `offset` with `stride` into
// a range filled with FILL; the range sits inside a larger buffer whose tail
// must stay untouched.
template <class T>
std::vector<std::byte> written(std::size_t length, const std::vector<T>& data, std::uint64_t offset,
                               SliceWriteStride stride) {
    // The 32 extra bytes act as a guard zone: an overrun of up to that length lands in memory the
    // test owns and shows up in the loop below.
    std::vector<std::byte> storage(length + 32, FILL);
    // The writer is given only the first `length` bytes as its range, so nothing tells it that
    // more storage follows.
    mapped::write_slice(mapped::MappedBytes(storage.data(), length), data, offset, stride);
    for (std::size_t i = length; i < storage.size(); ++i) {
        EXPECT_EQ(storage[i], FILL) << "byte " << i << " past the range was written";
    }
    // Cutting the guard zone off lets callers compare the result with exactly `length` expected
    // bytes.
    storage.resize(length);
    return storage;
}

// Takes ints so that a list can mix plain numbers with the filler constant without a cast on each
// entry.
std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (int v : values) bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

// Room is counted in whole strides after the offset. For Align(4) at offset 2 in 12 bytes that is
// (12 - 2) / 4 = 2, so elements go to bytes 2 and 6 and {5, 6} is dropped, although bytes 10 and
// 11 are free. Elements without room are left out quietly, and an offset at or past the end writes
// nothing. A stride of 1 is raised to the element size of 2.
TEST(WriteSlice, PlacesWholeStridesAndLeavesTheGapsAlone) {
    const std::vector<Pair> pairs = {{1, 2}, {3, 4}, {5, 6}};
    // Same value as FILL, but an int, because `bytes_of` takes a list of ints.
    const int F = 0xaa;
    struct Case {
        const char* name;
        std::size_t length;
        std::uint64_t offset;
        SliceWriteStride stride;
        std::vector<std::byte> expected;
    };
    const Case cases[] = {
        // The third element would fit by its own 2 bytes at 8, but not a
        // whole stride of 4.
        {"stride 4 into 10 bytes", 10, 0, SliceWriteStride::Stride(4),
         bytes_of({1, 2, F, F, 3, 4, F, F, F, F})},
        {"back to back", 8, 1, SliceWriteStride::Implicit(), bytes_of({F, 1, 2, 3, 4, 5, 6, F})},
        {"cut at the end", 5, 0, SliceWriteStride::Implicit(), bytes_of({1, 2, 3, 4, F})},
        {"align 4 from an offset", 12, 2, SliceWriteStride::Align(4),
         bytes_of({F, F, 1, 2, F, F, 3, 4, F, F, F, F})},
        {"offset at the end", 6, 6, SliceWriteStride::Implicit(), bytes_of({F, F, F, F, F, F})},
        {"offset past the end", 6, 100, SliceWriteStride::Stride(2), bytes_of({F, F, F, F, F, F})},
        {"stride below the element size", 6, 0, SliceWriteStride::Stride(1),
         bytes_of({1, 2, 3, 4, 5, 6})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.length, pairs, c.offset, c.stride), c.expected) << c.name;
    }
}

// 531 elements of 12 bytes fill the 6372-byte range exactly: the last starts at 530 * 12 = 6360
// and ends on the last byte. A room calculation that is one stride too strict would lose that
// vertex.
TEST(WriteSlice, CopiesAMeshTableWhole) {
    struct Vertex {
        float x, y, z;
    };
    // The length 6372 and the memcmp both assume three tightly packed floats.
    static_assert(sizeof(Vertex) == 12);
    std::vector<Vertex> vertices(531);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Values depend on the index, so an element that is shifted, repeated or left out changes
        // the compared bytes.
        vertices[i] = {static_cast<float>(i), static_cast<float>(i) + 0.5f, -static_cast<float>(i)};
    }
    const auto bytes = written(6372, vertices, 0, SliceWriteStride::Implicit());
    EXPECT_EQ(std::memcmp(bytes.data(), vertices.data(), 6372), 0);
}

// A wrapped-around Align gives a stride below the element size; the last
// element written must still end inside the range.
TEST(WriteSlice, WrappedAlignStrideNeverWritesPastTheRange) {
    struct Twelve {
        std::array<std::uint8_t, 12> bytes;
    };
    std::vector<Twelve> data(3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i].bytes.fill(static_cast<std::uint8_t>(i + 1));
    // The rounding wraps in 64 bits. The expected 4 agrees with (size + align - 1) & ~(align - 1):
    // 12 + align - 1 wraps to 5, the mask ~(align - 1) is 6, and 5 & 6 is 4.
    const SliceWriteStride stride = SliceWriteStride::Align(UINT64_MAX - 5);
    // Asserted first because the expected bytes further down hold only for a stride of 4.
    ASSERT_EQ(stride.stride_for(12), 4u);

    // Elements at 0 and 4 (the second overwrites the first from byte 4 on);
    // one at 8 would end at 20.
    const auto bytes = written(16, data, 0, stride);
    // Counting strides alone gives 16 / 4 = 4 places, enough for all three elements. The full 12
    // bytes of the last one must be checked too: the element at 4 ends exactly at 16 and is kept,
    // the one at 8 is not.
    EXPECT_EQ(bytes, bytes_of({1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
}

TEST(WriteSliceDeathTest, ZeroStrideStops) {
    const std::vector<std::uint32_t> data = {1, 2};
    std::array<std::byte, 16> storage{};
    // Align(0) yields a stride of 0, and the number of strides that fit cannot be found by
    // dividing by it. The process stops with a message instead of looping or writing. The pattern
    // is anchored at both ends, so that message must be all the child process prints to standard
    // error.
    EXPECT_DEATH(mapped::write_slice(mapped::MappedBytes(storage), data, 0, SliceWriteStride::Align(0)),
                 "^attempt to divide by zero\n$");
}

// ---------------------------------------------------------- memory type choice

physical_device::enumerate::PhysicalDeviceMemoryProperties made_up_properties(
    std::initializer_list<VkMemoryPropertyFlags> types) {
    // Zeroed first, so entries beyond `memoryTypeCount` carry no flags.
    VkPhysicalDeviceMemoryProperties raw{};
    raw.memoryTypeCount = static_cast<std::uint32_t>(types.size());
    std::uint32_t i = 0;
    // The position in the list becomes the memory type index. Each type points at heap 0, the only
    // heap set up below. The Vulkan array has VK_MAX_MEMORY_TYPES entries, so the list must not be
    // longer than that.
    for (VkMemoryPropertyFlags flags : types) raw.memoryTypes[i++] = {flags, 0};
    raw.memoryHeapCount = 1;
    raw.memoryHeaps[0] = {1u << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    return physical_device::enumerate::PhysicalDeviceMemoryProperties::from(raw);
}

// Bit i of `type_bits` allows type i. Among the allowed types the lowest index wins whose flags
// include all required ones, so required flags of 0 accept the first allowed type. With 0b1100 and
// HOST_VISIBLE, types 0 and 1 are ruled out by the mask and the answer is 2, though type 3 fits as
// well.
TEST(FindMemoryType, LowestAllowedIndexWhoseFlagsContainTheRequiredOnes) {
    constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Type 2 alone lacks HOST_COHERENT and type 1 alone has DEVICE_LOCAL; the cases below lean on
    // these differences.
    const auto four = made_up_properties({HV | HC, HV | HC | DL, HV, HV | HC});
    struct Case {
        const char* name;
        std::uint32_t type_bits;
        VkMemoryPropertyFlags required;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"only type 3 allowed", 0b1000, HV | HC, 3},
        {"types 2 and 3 allowed and fitting", 0b1100, HV, 2},
        {"extra flags are no reason to skip", 0b0011, HV, 0},
        {"required flags 0", 0b0110, 0, 1},
        {"allowed types lack a flag", 0b0100, HV | HC, std::nullopt},
        {"no type has the flag", 0b1111, VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, std::nullopt},
        {"bits beyond the type count", 0xfffffff0, 0, std::nullopt},
        {"no allowed type", 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_memory_type(four, c.type_bits, c.required), c.expected) << c.name;
    }
    // With each bit set and nothing required, only the type count of 0 can rule out index 0.
    EXPECT_EQ(find_memory_type(made_up_properties({}), ~0u, 0), std::nullopt) << "no types";
}

// ------------------------------------------------------------------ error texts

TEST(MemoryErrors, RenderByTheSchemeAndCarryTheAllocatorsError) {
    // This variant comes from the search for a memory type and matches no VkResult, so it is named
    // directly, while the others are made with `from`.
    const AllocationError none = AllocationError::NoSuitableMemoryType;
    EXPECT_EQ(fmt::format("{}", none), "Suitable memory type could not be found");
    EXPECT_EQ(fmt::format("{:?}", none), "NoSuitableMemoryType");
    EXPECT_EQ(AllocationError::from(VK_ERROR_TOO_MANY_OBJECTS), AllocationError::ERROR_TOO_MANY_OBJECTS);
    EXPECT_EQ(mapped::MapError::from(VK_ERROR_MEMORY_MAP_FAILED), mapped::MapError::ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(fmt::format("{}", mapped::FlushError::from(VK_ERROR_OUT_OF_HOST_MEMORY)),
              "A host memory allocation has failed");

    // The wrapper shows itself only in the `{:?}` form. The plain form passes the allocator's own
    // text through, and `allocation_error` gives access to the inner value.
    const BufferError<AllocationError> wrapped(AllocatorFailure<AllocationError>{none});
    EXPECT_EQ(fmt::format("{:?}", wrapped), "AllocationError(NoSuitableMemoryType)");
    EXPECT_EQ(fmt::format("{}", wrapped), "Suitable memory type could not be found");
    ASSERT_NE(wrapped.allocation_error(), nullptr);
    EXPECT_EQ(*wrapped.allocation_error(), none);
    // An error made from a Vulkan code has no allocator error inside, so `allocation_error`
    // returns null and callers must test the pointer before reading it.
    const auto code = BufferError<AllocationError>::from(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS);
    EXPECT_EQ(fmt::format("{:?}", code), "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS");
    EXPECT_EQ(code.allocation_error(), nullptr);
}

// Each error type accepts only its own set of result codes. VK_ERROR_TOO_MANY_OBJECTS converts to
// an AllocationError in the test above but stops the program for BufferError, and
// VK_ERROR_MEMORY_MAP_FAILED converts to a MapError but to neither of the two types tried here.
TEST(MemoryErrorsDeathTest, UnlistedCodesStopNamingTheirType) {
    EXPECT_DEATH((void)AllocationError::from(VK_ERROR_MEMORY_MAP_FAILED),
                 "internal error: entered unreachable code: Cannot create AllocationError from "
                 "Mapping of a memory object has failed");
    EXPECT_DEATH((void)mapped::FlushError::from(VK_ERROR_MEMORY_MAP_FAILED),
                 "Cannot create FlushError from Mapping of a memory object has failed");
    EXPECT_DEATH((void)BufferError<AllocationError>::from(VK_ERROR_TOO_MANY_OBJECTS),
                 "Cannot create BufferError from Too many objects");
}

// ------------------------------------------------------------- on the device

// A device with an allocator, and the buffers these tests map.
class DeviceMemoryTest : public ::testing::Test {
protected:
    // Made-up memory types are set in the layer and not in this object, so they would carry over
    // into the next test. TearDown also runs after a failed ASSERT, which a reset at the end of a
    // test body would not.
    void TearDown() override { (void)layer::clear_memory_types(); }

    // Made on request because the allocator reads the memory types when it is created. A test that
    // changes the types has to do so before calling this.
    NaiveDeviceMemoryAllocator allocator() const { return NaiveDeviceMemoryAllocator::create(device_); }

    // The default asks for coherent memory. Tests that depend on flushing or invalidating pass
    // HOST_VISIBLE alone. The size type rules out a buffer of 0 bytes.
    util::Shared<Buffer> host_buffer(NaiveDeviceMemoryAllocator& allocator, util::non_zero::NonZeroU64 size,
                                     VkMemoryPropertyFlags required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) {
        auto buffer = Buffer::create(device_, size,
                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                     queue::sharing_mode::SharingMode::one(0), BufferAllocatorParams{allocator, required});
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // buffer; the exception ends the test as failed instead.
        if (!buffer) throw std::runtime_error(fmt::format("no buffer: {:?}", buffer.error()));
        return std::move(*buffer);
    }

    static std::uint64_t handle(auto h) { return layer::handle_value(h); }

    // GoogleTest builds a new fixture object for each test, so each starts with its own device and
    // its owner counts are not affected by earlier tests.
    util::Shared<brindok_core::device::Device> device_ = test::make_device().device;
};

// Continue leaves the memory mapped when the callable returns, and the next `map_memory_with`
// finds that mapping and reuses it. Five frames therefore give five equal pointers but a single
// vkMapMemory.
TEST_F(DeviceMemoryTest, PersistentMappingMapsOnceAndHandsOutTheSameRange) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 128);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    // Kept as a number, because the allocation no longer exists when the last checks look for its
    // unmap and free calls.
    const std::uint64_t m = handle(*memory);
    // Drops the calls made while creating the buffer, so the counts below cover mapping alone.
    test::clear_record();

    std::vector<std::byte*> pointers;
    for (int frame = 0; frame < 5; ++frame) {
        const auto mapped = memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
            pointers.push_back(access.bytes_mut().data());
            EXPECT_EQ(access.size(), memory.size());
            EXPECT_EQ(access.memory(), *memory);
            EXPECT_EQ(access.bind_offset(), 0u);
            return MappingAccessResult::Continue;
        });
        ASSERT_TRUE(mapped) << fmt::format("{:?}", mapped.error());
        EXPECT_TRUE(memory.is_mapped());
    }
    const auto maps = test::recorded_calls_of("vkMapMemory");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].handle("memory"), m);
    EXPECT_EQ(maps[0].argument("offset"), "0");
    // The whole allocation is mapped with its size spelled out. Recorded arguments are text, hence
    // the formatting.
    EXPECT_EQ(maps[0].argument("size"), fmt::format("{}", memory.size()));
    ASSERT_EQ(pointers.size(), 5u);
    for (std::byte* p : pointers) EXPECT_EQ(p, pointers[0]);
    EXPECT_NE(pointers[0], nullptr);

    // Dropping the last owner: the buffer, then the mapping, then the memory.
    const std::uint64_t b = handle(buffer->handle());
    test::clear_record();
    {
        auto last = std::move(buffer);
    }
    const auto calls = test::recorded_calls();
    EXPECT_TRUE(layer::calls_in_order(calls, {Match{"vkDestroyBuffer", {{"buffer", b}}},
                                              Match{"vkUnmapMemory", {{"memory", m}}},
                                              Match{"vkFreeMemory", {{"memory", m}}}}));
}

// What the benchmark does every frame: write the uniform block into the
// persistently mapped memory and flush it. No heap allocation, the mapping
// made once.
TEST_F(DeviceMemoryTest, PerFrameUniformWriteAllocatesNothing) {
    struct Uniform {
        float view[16];
        float projection[16];
    };
    auto naive = allocator();
    auto buffer = host_buffer(naive, sizeof(Uniform), VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    Uniform uniform{};
    // Runs one frame and returns the mapping result. Only the first float changes, which is enough
    // to tell at the end which frame was written last.
    const auto frame = [&](float t) {
        uniform.view[0] = t;
        return memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
            // A span of one element copies the whole 128-byte block to the start of the memory.
            access.write_slice(std::span(&uniform, 1), 0);
            if (!access.flush()) ADD_FAILURE() << "flush failed";
            return MappingAccessResult::Continue;
        });
    };
    ASSERT_TRUE(frame(0.0f));  // maps
    // The record's writer is not part of the path.
    ASSERT_TRUE(layer::set_log(""));
    // Taken after the first frame, so what the mapping itself allocates is not counted. Only the
    // difference over the 100 frames matters.
    const std::size_t before = test::heap_allocations();
    for (int i = 1; i <= 100; ++i) {
        if (!frame(static_cast<float>(i))) ADD_FAILURE() << "frame " << i;
    }
    EXPECT_EQ(test::heap_allocations() - before, 0u);

    float last = 0;
    // `view[0]` is the first float of the block, so the first four bytes hold the value of the
    // last frame, 100.
    ASSERT_TRUE(memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
        std::memcpy(&last, access.bytes().data(), sizeof last);
        return MappingAccessResult::Continue;
    }));
    EXPECT_EQ(last, 100.0f);
}

// The Unmap result takes effect after the callable has returned, so the pointer stays valid for as
// long as the callable runs.
TEST_F(DeviceMemoryTest, UnmapResultUnmapsInTheSameCall) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 64);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    test::clear_record();

    bool ran = false;
    ASSERT_TRUE(memory.map_memory_with([&](DeviceMemoryMappingAccess&) {
        ran = true;
        EXPECT_EQ(test::recorded_calls_of("vkUnmapMemory").size(), 0u) << "unmapped before the callable ended";
        return MappingAccessResult::Unmap;
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(memory.is_mapped());
    const auto calls = test::recorded_calls();
    EXPECT_TRUE(layer::calls_in_order(calls, {Match{"vkMapMemory"}, Match{"vkUnmapMemory"}}));

    // Unmapped already: nothing to do, no call.
    test::clear_record();
    // The return value says whether there was a mapping to remove; calling `unmap` on unmapped
    // memory is allowed and gives false.
    EXPECT_FALSE(memory.unmap());
    EXPECT_TRUE(test::recorded_calls().empty());

    // `unmap` removes a persistent mapping.
    ASSERT_TRUE(memory.map_memory_with([](auto&) { return MappingAccessResult::Continue; }));
    EXPECT_TRUE(memory.unmap());
    EXPECT_FALSE(memory.is_mapped());
    EXPECT_EQ(test::recorded_calls_of("vkUnmapMemory").size(), 1u);

    // Destroying an unmapped allocation frees without unmapping.
    test::clear_record();
    {
        auto last = std::move(buffer);
    }
    EXPECT_EQ(test::recorded_calls_of("vkUnmapMemory").size(), 0u);
    EXPECT_EQ(test::recorded_calls_of("vkFreeMemory").size(), 1u);
}

TEST_F(DeviceMemoryTest, WrittenSliceReadsBackThroughASecondMapping) {
    auto naive = allocator();
    // Host-visible without coherent: the writer flushes and the reader
    // invalidates, as they must on non-coherent memory.
    auto buffer = host_buffer(naive, 256, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    std::vector<std::uint32_t> values(16);
    // Starting at 0x1000 keeps 0 out of the values, so a zero word read back can only be a gap.
    std::iota(values.begin(), values.end(), 0x1000u);
    test::clear_record();

    ASSERT_TRUE(memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
        // New device memory has undefined contents. Without this fill the gaps between the strides
        // could not be compared with 0.
        std::ranges::fill(access.bytes_mut(), std::byte{0});
        // From byte 8 there is room for (256 - 8) / 8 = 31 strides, so all 16 values are written,
        // the last one at byte 8 + 15 * 8 = 128.
        access.write_slice(values, 8, SliceWriteStride::Stride(8));
        EXPECT_TRUE(access.flush());
        return MappingAccessResult::Unmap;
    }));
    const auto flushes = test::recorded_calls_of("vkFlushMappedMemoryRanges");
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].argument("memoryRangeCount"), "1");

    // 32 words are the first 128 bytes. The value at byte 128 lies just behind them, so the loop
    // checks the first 15 values and the gaps.
    std::vector<std::uint32_t> read(32);
    ASSERT_TRUE(memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
        // Has to come before the copy: on non-coherent memory the host may otherwise read stale
        // data.
        EXPECT_TRUE(access.invalidate());
        std::memcpy(read.data(), access.bytes().data(), 128);
        return MappingAccessResult::Unmap;
    }));
    EXPECT_EQ(test::recorded_calls_of("vkInvalidateMappedMemoryRanges").size(), 1u);
    EXPECT_EQ(test::recorded_calls_of("vkMapMemory").size(), 2u);
    for (std::size_t i = 0; i < 32; ++i) {
        // 8-byte stride from byte 8: value k lands in word 2 + 2k.
        const std::uint32_t expected = (i >= 2 && i % 2 == 0) ? values[(i - 2) / 2] : 0;
        EXPECT_EQ(read[i], expected) << "word " << i;
    }
}

// The `bits` value is the mask of allowed types. 0x8 leaves only type 3; 0xc leaves 2 and 3, and
// the lower one is taken; 0x2 with no required flags takes type 1, since type 0 is masked out.
TEST_F(DeviceMemoryTest, MemoryTypeChoiceFollowsTheReportedTypes) {
    constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    struct Case {
        const char* setting;
        VkMemoryPropertyFlags required;
        std::string expected_index;
    };
    const Case cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0,HOST_VISIBLE|HOST_COHERENT:0,HOST_VISIBLE:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0x8",
         HV, "3"},
        {"types=HOST_VISIBLE|HOST_COHERENT:0,HOST_VISIBLE|HOST_COHERENT:0,HOST_VISIBLE:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0xc",
         HV, "2"},
        {"types=DEVICE_LOCAL:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0x2", 0, "1"},
    };
    for (const Case& c : cases) {
        // Must precede `allocator()`, or the allocator would choose from the types of the previous
        // case.
        ASSERT_TRUE(layer::set_memory_types(c.setting));
        auto naive = allocator();  // reads the types now
        test::clear_record();
        auto buffer = host_buffer(naive, 128, c.required);
        const auto allocations = test::recorded_calls_of("vkAllocateMemory");
        ASSERT_EQ(allocations.size(), 1u) << c.setting;
        EXPECT_EQ(allocations[0].argument("pAllocateInfo.memoryTypeIndex"), c.expected_index) << c.setting;
    }
}

TEST_F(DeviceMemoryTest, NoSuitableTypeAllocatesNothingAndDestroysTheBuffer) {
    // Type 1 is host-visible but not allowed by the mask 0x1, and the allowed type 0 is not
    // host-visible, so neither type fits.
    ASSERT_TRUE(layer::set_memory_types("types=DEVICE_LOCAL:0,HOST_VISIBLE:0;bits=0x1"));
    auto naive = allocator();
    test::clear_record();
    const auto buffer = Buffer::create(device_, 128, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                       queue::sharing_mode::SharingMode::one(0),
                                       BufferAllocatorParams{naive, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT});
    ASSERT_FALSE(buffer);
    ASSERT_NE(buffer.error().allocation_error(), nullptr);
    EXPECT_EQ(*buffer.error().allocation_error(), AllocationError::NoSuitableMemoryType);
    EXPECT_EQ(fmt::format("{:?}", buffer.error()), "AllocationError(NoSuitableMemoryType)");

    const auto calls = test::recorded_calls();
    EXPECT_EQ(layer::count_calls(calls, {"vkAllocateMemory"}), 0u);
    const auto created = layer::find_call(calls, {"vkCreateBuffer"});
    ASSERT_TRUE(created);
    // No Buffer came back that could be asked for its handle, so it is taken from the recorded
    // create call. The buffer was made before the search for memory failed and has to be destroyed
    // exactly once.
    EXPECT_EQ(layer::count_calls(calls, {"vkDestroyBuffer", {{"buffer", *calls[*created].created()}}}), 1u);
}

// Vulkan may require more memory than the buffer's size, for example after rounding for alignment.
// The allocation follows the required size, while the buffer keeps reporting the size that was
// asked for.
TEST_F(DeviceMemoryTest, AllocationIsExactlyTheRequiredSize) {
    auto naive = allocator();
    for (util::non_zero::NonZeroU64 size : {util::non_zero::NonZeroU64(1), util::non_zero::NonZeroU64(100), util::non_zero::NonZeroU64(4097)}) {
        auto buffer = host_buffer(naive, size);
        VkMemoryRequirements requirements{};
        // Asks Vulkan directly, so the expected size does not come from the code under test.
        device_->table().vkGetBufferMemoryRequirements(device_->handle(), buffer->handle(), &requirements);
        EXPECT_EQ(buffer->memory()->size(), requirements.size) << size;
        EXPECT_EQ(buffer->memory()->bind_offset(), 0u);
        EXPECT_EQ(buffer->size(), size);
    }
}

// Counts objects that really came into being: a call that was made but returned an error is left
// out.
std::size_t succeeded(const std::vector<Call>& calls, std::string_view command) {
    return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const Call& call) {
        return call.command == command && call.result == "VK_SUCCESS";
    }));
}

// Each injected failure comes back as its variant, and nothing stays
// allocated or created.
TEST_F(DeviceMemoryTest, InjectedCreationFailuresLeaveNothingBehind) {
    struct Case {
        const char* injection;
        std::string debug;
        std::size_t freed;  // memory objects allocated, and freed again
    };
    const Case cases[] = {
        {"vkCreateBuffer@1=VK_ERROR_OUT_OF_DEVICE_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY", 0},
        {"vkAllocateMemory@1=VK_ERROR_OUT_OF_DEVICE_MEMORY", "AllocationError(ERROR_OUT_OF_DEVICE_MEMORY)", 0},
        {"vkAllocateMemory@1=VK_ERROR_TOO_MANY_OBJECTS", "AllocationError(ERROR_TOO_MANY_OBJECTS)", 0},
        {"vkBindBufferMemory@1=VK_ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_HOST_MEMORY", 1},
        {"vkBindBufferMemory@1=VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS", "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS", 1},
    };
    // One allocator serves all cases, so damage from one failure would show in the next case or in
    // the buffer made at the end.
    auto naive = allocator();
    for (const Case& c : cases) {
        // `@1` picks the first call of that command. Setting the injection before clearing the
        // record keeps the record to the creation attempt.
        test::inject(c.injection);
        test::clear_record();
        const auto buffer = Buffer::create(device_, 128, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                           queue::sharing_mode::SharingMode::one(0),
                                           BufferAllocatorParams{naive, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT});
        ASSERT_FALSE(buffer) << c.injection;
        // Codes from creating or binding the buffer appear as plain variants. Codes from
        // vkAllocateMemory arrive through the allocator and are wrapped in AllocationError.
        EXPECT_EQ(fmt::format("{:?}", buffer.error()), c.debug);

        const auto calls = test::recorded_calls();
        // 0 on both sides when vkCreateBuffer itself fails, 1 on both sides when a later step
        // does.
        EXPECT_EQ(layer::count_calls(calls, {"vkDestroyBuffer"}), succeeded(calls, "vkCreateBuffer"))
            << c.injection;
        EXPECT_EQ(succeeded(calls, "vkAllocateMemory"), c.freed) << c.injection;
        EXPECT_EQ(layer::count_calls(calls, {"vkFreeMemory"}), c.freed) << c.injection;
        if (c.freed) {
            // The buffer goes before its memory.
            EXPECT_TRUE(layer::calls_in_order(calls, {Match{"vkDestroyBuffer"}, Match{"vkFreeMemory"}}));
        }
        (void)layer::clear_injections();
    }
    // The allocator and device are still good for a buffer with memory.
    auto buffer = host_buffer(naive, 128);
    EXPECT_TRUE(buffer->memory().has_value());
}

TEST_F(DeviceMemoryTest, FailedMapAndFlushComeBackAndLeaveTheMemoryUsable) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 64);
    const DeviceMemoryAllocation& memory = *buffer->memory();

    // A failed map neither runs the callable nor marks the memory as mapped. That is why the
    // second pass calls vkMapMemory again and meets its own injection.
    for (const auto& [injection, expected] :
         {std::pair{"vkMapMemory@1=VK_ERROR_MEMORY_MAP_FAILED", mapped::MapError::ERROR_MEMORY_MAP_FAILED},
          std::pair{"vkMapMemory@1=VK_ERROR_OUT_OF_HOST_MEMORY", mapped::MapError::ERROR_OUT_OF_HOST_MEMORY}}) {
        test::inject(injection);
        bool ran = false;
        const auto mapped = memory.map_memory_with([&](auto&) {
            ran = true;
            return MappingAccessResult::Continue;
        });
        ASSERT_FALSE(mapped) << injection;
        EXPECT_EQ(mapped.error(), expected);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(memory.is_mapped());
    }

    // A semicolon joins two injections in one string; each hits the first call of its own command.
    test::inject("vkFlushMappedMemoryRanges@1=VK_ERROR_OUT_OF_DEVICE_MEMORY;"
                 "vkInvalidateMappedMemoryRanges@1=VK_ERROR_OUT_OF_HOST_MEMORY");
    ASSERT_TRUE(memory.map_memory_with([&](DeviceMemoryMappingAccess& access) {
        const auto flushed = access.flush();
        EXPECT_FALSE(flushed);
        // EXPECT does not leave the callable, so the error is read only when there is one.
        if (!flushed) {
            EXPECT_EQ(flushed.error(), mapped::FlushError::ERROR_OUT_OF_DEVICE_MEMORY);
        }
        const auto invalidated = access.invalidate();
        EXPECT_FALSE(invalidated);
        if (!invalidated) {
            EXPECT_EQ(invalidated.error(), mapped::FlushError::ERROR_OUT_OF_HOST_MEMORY);
        }
        // Both work again on the next call.
        EXPECT_TRUE(access.flush());
        EXPECT_TRUE(access.invalidate());
        return MappingAccessResult::Continue;
    }));
    // A failed flush or invalidate is reported to the callable alone; the mapping remains, because
    // the callable still returned Continue.
    EXPECT_TRUE(memory.is_mapped());
}

TEST_F(DeviceMemoryTest, DebugRenderingsNameTheFields) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 64);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    // The memory has not been mapped yet, so the text must show lock state 0 and `ptr: None`. Only
    // the start, one middle part and the end are compared, which leaves the device's own rendering
    // open.
    const std::string text = fmt::format("{:?}", memory);
    EXPECT_TRUE(text.starts_with("DeviceMemoryAllocation { device: Device { ")) << text;
    EXPECT_NE(text.find(fmt::format("memory: <DEVICE_MEMORY 0x{:x}>, bind_offset: 0, size: {}, "
                                    "mapping: Vutex {{ state: 0, value: DeviceMemoryMapping {{ ptr: None, ",
                                    handle(*memory), memory.size())),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("map_impl: <callable>, unmap_impl: <callable> } }, drop_impl: Some(<callable>) }"))
        << text;
    EXPECT_TRUE(fmt::format("{:?}", naive).starts_with("NaiveDeviceMemoryAllocator { device: Device { "));
    EXPECT_NE(fmt::format("{:?}", *buffer).find(fmt::format("memory: Some(<DEVICE_MEMORY 0x{:x}>)", handle(*memory))),
              std::string::npos);
}

TEST_F(DeviceMemoryTest, AllocationOutlivesItsAllocatorAndKeepsTheDevice) {
    // Declared outside the block so that the buffer outlasts the allocator that supplied its
    // memory.
    std::optional<util::Shared<Buffer>> buffer;
    const std::size_t owners = device_.use_count();
    {
        auto naive = allocator();
        buffer = host_buffer(naive, 64);
    }
    // The buffer and its allocation hold one owner each.
    EXPECT_EQ(device_.use_count(), owners + 2);
    ASSERT_TRUE((*buffer)->memory()->map_memory_with([](DeviceMemoryMappingAccess& access) {
        const std::array<std::uint8_t, 4> data = {1, 2, 3, 4};
        access.write_slice(data, 0);
        return MappingAccessResult::Unmap;
    }));
    buffer.reset();
    // Both shares must be given back with the buffer. A higher count would mean something still
    // holds the device.
    EXPECT_EQ(device_.use_count(), owners);
}

// A frame's write and flush on memory that stays mapped read one cache line
// of the allocation: it starts a line, and its lock word and mapped range end
// that line, for allocations alone and inside the buffers that own them.
TEST_F(DeviceMemoryTest, MappingStateSitsInTheAllocationsFirstCacheLine) {
    auto naive = allocator();
    const std::array buffers{host_buffer(naive, 1), host_buffer(naive, 128), host_buffer(naive, 6372)};
    for (const util::Shared<Buffer>& buffer : buffers) {
        const DeviceMemoryAllocation& memory = *buffer->memory();
        const auto start = reinterpret_cast<std::uintptr_t>(&memory);
        // Address of the mapping state inside the allocation; its distance from `start` is the
        // offset used in the second check.
        const auto mapping = reinterpret_cast<std::uintptr_t>(&memory.mapping());
        EXPECT_EQ(start % 64, 0u);
        // Offset plus an 8-byte lock word plus the mapped range must stay within 64 bytes. If the
        // range takes 16 bytes, for example, the state may start at byte 40 at the latest: 40 + 8
        // + 16 = 64.
        EXPECT_LE(mapping - start + sizeof(std::int64_t) + sizeof(mapped::MappedBytes), 64u);
    }
}

using DeviceMemoryDeathTest = DeviceMemoryTest;

// The mapping state is locked while the callable runs, so neither `is_mapped` nor a nested
// `map_memory_with` on the same allocation may be called from it. Both stop the program with a
// message rather than waiting forever. Each EXPECT_DEATH runs its statement in a child process, so
// the second one starts from an unlocked allocation.
TEST_F(DeviceMemoryDeathTest, MappingFromInsideTheCallableStops) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 64);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    EXPECT_DEATH((void)memory.map_memory_with([&](auto&) {
        (void)memory.is_mapped();
        return MappingAccessResult::Continue;
    }),
                 "vutex poisoned");
    EXPECT_DEATH((void)memory.map_memory_with([&](auto&) {
        (void)memory.map_memory_with([](auto&) { return MappingAccessResult::Continue; });
        return MappingAccessResult::Continue;
    }),
                 "vutex poisoned");
}

// Result codes outside an error type's set are not returned to the caller but end the program,
// with the error type and the code's description in the message.
TEST_F(DeviceMemoryDeathTest, UnlistedResultsStop) {
    auto naive = allocator();
    auto buffer = host_buffer(naive, 64);
    const DeviceMemoryAllocation& memory = *buffer->memory();
    // The injection is made inside the statement, so it happens in the child process that is
    // expected to die.
    EXPECT_DEATH(
        {
            test::inject("vkMapMemory@1=VK_ERROR_DEVICE_LOST");
            (void)memory.map_memory_with([](auto&) { return MappingAccessResult::Continue; });
        },
        "^internal error: entered unreachable code: Cannot create MapError from The logical device "
        "has been lost. See <<devsandqueues-lost-device>>\n$");
    // The mapping succeeds here and the stop comes from `flush` inside the callable. The pattern
    // has no end anchor, so it matches just the start of the message.
    EXPECT_DEATH(
        {
            test::inject("vkFlushMappedMemoryRanges@1=VK_ERROR_DEVICE_LOST");
            (void)memory.map_memory_with([](DeviceMemoryMappingAccess& access) {
                (void)access.flush();
                return MappingAccessResult::Continue;
            });
        },
        "^internal error: entered unreachable code: Cannot create FlushError from The logical device");
    // The stop happens during buffer creation, before `host_buffer` could throw its own exception.
    EXPECT_DEATH(
        {
            test::inject("vkAllocateMemory@1=VK_ERROR_INITIALIZATION_FAILED");
            (void)host_buffer(naive, 64);
        },
        "^internal error: entered unreachable code: Cannot create AllocationError from "
        "Initialization of a object has failed\n$");
}

}  // namespace
}  // namespace brindok_core::memory::device
