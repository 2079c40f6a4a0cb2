// Formatting helpers, VkSmallString, WaitTimeout, align_up, HostMemoryAllocator
// UniqueFunction and the VkResult renderings.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/align.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/string.hpp"
#include "brindok_core/util/unique_function.hpp"
#include "brindok_core/fmt/vulkan.hpp"
#include "brindok_core/util/vk_result.hpp"
#include "brindok_core/util/wait_timeout.hpp"
#include "platform/fatal/fatal.hpp"

namespace {

namespace bfmt = brindok_core::util::fmt;
using brindok_core::util::align_up;
using brindok_core::util::UniqueFunction;
using brindok_core::util::WaitTimeout;
using brindok_core::util::string::Utf8Error;
using brindok_core::util::string::VkSmallString;
using brindok_core::memory::host::HostMemoryAllocator;

// The major number starts at bit 22, the minor at bit 12 and the patch at bit 0, so 1.2.0 is
// 4194304 + 8192 = 4202496. With all 32 bits set, the fields reach their limits: 1023, 1023 and
// 4095.
TEST(VkVersion, PacksAndRenders) {
    struct Case {
        bfmt::VkVersion version;
        std::uint32_t value;
        std::string_view text;
    };
    const Case cases[] = {
        {bfmt::VkVersion::create(1, 2, 0), 4202496, "v1.2.0"},
        {bfmt::VkVersion::create(0, 1, 0), 4096, "v0.1.0"},
        {bfmt::VkVersion::from(25), 25, "v0.0.25"},
        {bfmt::VkVersion::create(1, 2, 135), (1u << 22) | (2u << 12) | 135u, "v1.2.135"},
        {bfmt::VkVersion::from(0xffff'ffff), 0xffff'ffff, "v1023.1023.4095"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version.value(), c.value) << c.text;
        EXPECT_EQ(fmt::format("{:?}", c.version), c.text);
        EXPECT_EQ(fmt::format("{}", c.version), c.text);
    }
}

// Counting bytes show that the order is kept and that small values keep their leading zero; the
// repeated 0xab shows lowercase digits.
TEST(FormatUuid, GroupsEightFourFourFourTwelve) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_uuid(bytes)), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    std::memset(bytes, 0xab, sizeof bytes);
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_uuid(bytes)), "abababab-abab-abab-abab-abababababab");
}

TEST(FormatHandle, RendersObjectTypeAndHexValue) {
    // Dispatchable handles such as VkDevice are pointers, so they are cast from `uintptr_t`.
    // Surfaces and other non-dispatchable handles are 64 bits wide on every platform and are cast
    // from `uint64_t`.
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_handle(std::bit_cast<VkDevice>(std::uintptr_t{0x1f00}))),
              "<DEVICE 0x1f00>");
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_handle(std::bit_cast<VkCommandBuffer>(std::uintptr_t{0xabc}))),
              "<COMMAND_BUFFER 0xabc>");
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_handle(std::bit_cast<VkSurfaceKHR>(std::uint64_t{0xffff'ffff'ffff'ffff}))),
              "<SURFACE_KHR 0xffffffffffffffff>");
    EXPECT_EQ(fmt::format("{:?}", bfmt::format_handle(VkDebugUtilsMessengerEXT{})),
              "<DEBUG_UTILS_MESSENGER_EXT 0x0>");
    // An object type without a known name is written as its number, so the handle's value still
    // gets printed.
    EXPECT_EQ(fmt::format("{:?}", bfmt::HandleFormat{static_cast<VkObjectType>(12345), 0x10}),
              "<12345 0x10>");
}

// A sample with one field of each kind the record writer has to render: a handle, an optional
// string, a list, an enumeration shown as a number and a result shown by name.
struct Record {
    VkFence fence;
    std::optional<std::string> name;
    std::vector<std::uint32_t> indices;
    VkFormat format;
    VkResult last;
};

}  // namespace

// A specialization of `fmt::formatter` can't be declared inside the unnamed namespace, which is
// why that namespace closes above and opens again below. It also has to come before the first call
// that formats a Record.
template <>
struct fmt::formatter<Record> : bfmt::DisplayDebugFormatter {
    auto format(const Record& record, fmt::format_context& ctx) const {
        // The fields are written in the order of the calls, and `finish()` returns the output
        // iterator that fmt expects back.
        return bfmt::debug_record(ctx.out(), "Record")
            .field("fence", record.fence)
            .field("name", record.name)
            .field("indices", record.indices)
            .field("format", record.format)
            .field("last", record.last)
            .finish();
    }
};

namespace {

TEST(DebugRecord, RendersFieldsInOrder) {
    Record record{std::bit_cast<VkFence>(std::uint64_t{0x5}), "main", {1, 2}, VK_FORMAT_B8G8R8A8_SRGB,
                  VK_ERROR_OUT_OF_DATE_KHR};
    EXPECT_EQ(fmt::format("{:?}", record),
              "Record { fence: <FENCE 0x5>, name: Some(\"main\"), indices: [1, 2], format: 50, "
              "last: ERROR_OUT_OF_DATE_KHR }");
    // With the name gone and the list empty, both fields must still appear, as `None` and `[]`,
    // rather than being left out.
    record.name.reset();
    record.indices.clear();
    EXPECT_EQ(fmt::format("{:?}", record),
              "Record { fence: <FENCE 0x5>, name: None, indices: [], format: 50, "
              "last: ERROR_OUT_OF_DATE_KHR }");
    // A record without fields is just its name, with no braces.
    std::string empty;
    bfmt::debug_record(std::back_inserter(empty), "Empty").finish();
    EXPECT_EQ(empty, "Empty");
}

// Typed and untyped pointers are written as addresses and not followed, so a null one gives 0x0.
// The exception is `const char*`, which is written as quoted text.
TEST(DebugRecord, WritesRawPointersAsAddressesAndTextAsText) {
    const std::uint32_t words[2] = {1, 2};
    const std::uint32_t* code = words;
    const VkDescriptorBufferInfo* no_infos = nullptr;
    std::string text;
    bfmt::debug_record(std::back_inserter(text), "Pointers")
        .field("pNext", static_cast<const void*>(nullptr))
        .field("pCode", code)
        .field("pBufferInfo", no_infos)
        .field("pName", static_cast<const char*>("main"))
        .finish();
    // The address of `words` can differ from run to run, so the expected text is built from the
    // pointer itself. The doubled braces are fmt's escape for single ones.
    EXPECT_EQ(text, fmt::format("Pointers {{ pNext: 0x0, pCode: {}, pBufferInfo: 0x0, pName: \"main\" }}",
                                fmt::ptr(code)));
}

// Forever is the largest 64-bit value, and a default-constructed WaitTimeout equals it, so a
// timeout left unset waits without limit rather than not at all.
TEST(WaitTimeout, NanosecondsAndRenderings) {
    struct Case {
        WaitTimeout timeout;
        std::uint64_t nanoseconds;
        std::string_view text;
    };
    const Case cases[] = {
        {WaitTimeout::None(), 0, "None"},
        {WaitTimeout::Timeout(5), 5, "Timeout(5)"},
        {WaitTimeout::Forever(), 18446744073709551615u, "Forever"},
        {WaitTimeout{}, 18446744073709551615u, "Forever"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.timeout.nanoseconds(), c.nanoseconds) << c.text;
        EXPECT_EQ(fmt::format("{:?}", c.timeout), c.text);
    }
}

// For 257 and 256 the sum 257 + 255 = 512 is already a multiple and stays 512; for 13 and 8 the
// sum 20 loses its low three bits and gives 16. Values that are already aligned, zero included,
// must come back unchanged, and an alignment of 1 changes nothing.
TEST(AlignUp, RoundsToPowerOfTwoAlignments) {
    struct Case {
        std::uint64_t value, alignment, expected;
    };
    const Case cases[] = {
        {0, 256, 0}, {1, 256, 256}, {256, 256, 256}, {257, 256, 512}, {13, 8, 16}, {16, 8, 16},
        {5, 1, 5},
        // Wrapping arithmetic: the top of the range rounds to 0.
        {0xffff'ffff'ffff'fff9, 8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(align_up(c.value, c.alignment), c.expected) << c.value << " to " << c.alignment;
    }
}

// Zeroing the whole field first supplies the terminator and removes what an earlier case left
// behind. `bytes` may hold at most 255 bytes for a zero byte to remain, and nothing here checks
// that.
void fill(char (&field)[256], std::string_view bytes) {
    std::memset(field, 0, 256);
    std::memcpy(field, bytes.data(), bytes.size());
}

TEST(VkSmallString, TakesTextUpToTheFirstZeroByte) {
    char field[256];
    fill(field, "");
    auto empty = VkSmallString::from(field);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->len(), 0u);
    EXPECT_EQ(fmt::format("{:?}", *empty), "");

    // The length is given because the literal contains a zero byte, at which a plain conversion
    // would stop. It is 10 bytes of name, the zero and 4 more bytes, so the tail starts at offset
    // 11.
    fill(field, std::string_view("VK_LAYER_X\0junk", 15));
    auto name = VkSmallString::from(field);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->text(), "VK_LAYER_X");
    EXPECT_EQ(fmt::format("{}", *name), "VK_LAYER_X");
    EXPECT_EQ(fmt::format("{:?}", *name), "VK_LAYER_X");
    // The whole field is kept as received.
    EXPECT_EQ(std::string_view(name->bytes().data() + 11, 4), "junk");

    // 255 is the longest text a 256-byte field can hold, as the last byte is needed for the
    // terminator.
    fill(field, std::string(255, 'a'));
    auto longest = VkSmallString::from(field);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->len(), 255u);

    // The text mixes sequences of one, two, three and four bytes, so each UTF-8 length is accepted
    // at least once.
    fill(field, "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80");
    auto unicode = VkSmallString::from(field);
    ASSERT_TRUE(unicode.has_value());
    EXPECT_EQ(unicode->text(), "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80");
}

// `valid_up_to` counts the bytes before the faulty sequence, not before the byte that reveals the
// fault. For "ok\xe2\x82" it is therefore 2, where the incomplete sequence starts, and not 4.
TEST(VkSmallString, RejectsTextThatIsNotUtf8) {
    struct Case {
        std::string_view bytes;
        std::size_t valid_up_to;
    };
    const Case cases[] = {
        {"abc\xff", 3},              // byte never valid
        {"ab\xc3", 2},               // sequence cut by the terminator
        {"\xc0\xaf", 0},             // overlong '/'
        {"x\xed\xa0\x80", 1},        // UTF-16 surrogate
        {"\xf4\x90\x80\x80", 0},     // past U+10FFFF
        {"ok\xe2\x82", 2},           // three-byte sequence missing its last byte
        {"\x80", 0},                 // lone continuation byte
    };
    char field[256];
    for (const Case& c : cases) {
        fill(field, c.bytes);
        auto text = VkSmallString::from(field);
        // PrintToString escapes the bytes, which are not valid text and could garble the failure
        // message.
        ASSERT_FALSE(text.has_value()) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(text.error(), Utf8Error{c.valid_up_to});
        // The unchecked conversion takes the same bytes as they are.
        EXPECT_EQ(VkSmallString::from_c_string_unchecked(field).text(), c.bytes);
    }
    EXPECT_EQ(fmt::format("{:?}", Utf8Error{3}), "Utf8Error { valid_up_to: 3 }");
}

// Filling all 256 bytes leaves no terminator. Both conversions must stop on that: the unchecked
// one skips only the UTF-8 check, not the search for the zero byte.
TEST(VkSmallStringDeathTest, FieldWithoutZeroByteStops) {
    char field[256];
    std::memset(field, 'a', sizeof field);
    EXPECT_EXIT((void)VkSmallString::from(field), testing::ExitedWithCode(1), "no terminating zero byte");
    EXPECT_EXIT((void)VkSmallString::from_c_string_unchecked(field), testing::ExitedWithCode(1),
                "no terminating zero byte");
}

TEST(HostMemoryAllocator, UnspecifiedGivesNullCallbacks) {
    // Being constexpr, the value also proves at compile time that a default-constructed allocator
    // is the unspecified one. Its null `as_ref()` is what Vulkan takes as "no callbacks given".
    constexpr HostMemoryAllocator allocator = HostMemoryAllocator::Unspecified();
    static_assert(allocator == HostMemoryAllocator{});
    EXPECT_EQ(allocator.as_ref(), nullptr);
    EXPECT_FALSE(static_cast<std::optional<VkAllocationCallbacks>>(allocator).has_value());
    EXPECT_EQ(fmt::format("{:?}", allocator), "HostMemoryAllocator(Unspecified)");
}

// A callable that counts its live copies and adds its captured value; a
// padded one is too large to be kept in place.
template <std::size_t Padding>
struct Counted {
    // Shared with the test, so the count can still be read after the last callable is gone.
    std::shared_ptr<int> live;
    int add;
    std::array<char, Padding> padding{};

    Counted(std::shared_ptr<int> counter, int value) : live(std::move(counter)), add(value) { ++*live; }
    // The pointer is copied, not moved, because the moved-from object's destructor still
    // decrements through it. Declaring this constructor also removes the implicit copy, so a
    // UniqueFunction that tried to copy its callable would not compile.
    Counted(Counted&& other) noexcept : live(other.live), add(other.add) { ++*live; }
    ~Counted() { --*live; }
    int operator()(int x) const { return x + add; }
};

// Takes one callable through construction, move, replacement, reset and reuse. The live count
// after each step shows a leak if it is too high and a double destruction if it is too low.
template <class Callable>
void check_owns_callable_once() {
    auto live = std::make_shared<int>(0);
    {
        // The temporary is moved into the function and destroyed by the end of the statement, so
        // the count is back to 1 on the next line.
        UniqueFunction<int(int)> f = Callable(live, 5);
        EXPECT_EQ(*live, 1);
        EXPECT_TRUE(f);
        EXPECT_EQ(f(1), 6);

        // The source must end up empty, and the count must stay at 1, so no moved-from callable
        // may linger in `f`.
        UniqueFunction<int(int)> g = std::move(f);
        EXPECT_FALSE(f);
        EXPECT_EQ(*live, 1);
        EXPECT_EQ(g(2), 7);

        UniqueFunction<int(int)> h = Callable(live, 10);
        EXPECT_EQ(*live, 2);
        h = std::move(g);  // h's own callable goes, g's moves in
        EXPECT_EQ(*live, 1);
        // 7 is 2 + 5, the callable that began in `f`; the replaced one would have given 12.
        EXPECT_EQ(h(2), 7);

        h = nullptr;
        EXPECT_FALSE(h);
        EXPECT_EQ(*live, 0);

        // A function that was moved from can be assigned again. This callable is left in place so
        // that the destructor at the end of the block has something to destroy.
        f = Callable(live, 1);
        EXPECT_EQ(*live, 1);
    }
    EXPECT_EQ(*live, 0);  // the last one went with its function
}

TEST(UniqueFunction, OwnsItsCallableOnceInPlaceOrOnTheHeap) {
    // Both sizes must behave alike, although moving a callable kept in place needs a move of the
    // callable itself, while one on the heap can change owner by its pointer.
    check_owns_callable_once<Counted<0>>();
    check_owns_callable_once<Counted<64>>();
}

int twice(int x) { return 2 * x; }

TEST(UniqueFunction, TakesFunctionPointersAndDiscardsResultsForVoid) {
    UniqueFunction<int(int)> f = &twice;
    EXPECT_EQ(f(4), 8);
    // A null function pointer must give an empty function, not one that looks callable and fails
    // when it is called.
    int (*none)(int) = nullptr;
    UniqueFunction<int(int)> empty = none;
    EXPECT_FALSE(empty);

    int calls = 0;
    // The lambda returns an int although the signature says void, so the result has to be dropped.
    // It captures by reference, so both calls add to the local: 3 + 4 = 7.
    UniqueFunction<void(int)> counted = [&calls](int x) { return calls += x; };
    counted(3);
    counted(4);
    EXPECT_EQ(calls, 7);

    // A move-only capture is fine: the function is never copied.
    UniqueFunction<int()> owning = [p = std::make_unique<int>(9)] { return *p; };
    UniqueFunction<int()> moved = std::move(owning);
    EXPECT_EQ(moved(), 9);
}

// Each result has a name, used by both `{}` and `{:?}`, and a description, which `describe`
// renders. The description falls back to the name, and the name falls back to the decimal number.
TEST(VkResult, RendersItsNameWithoutPrefix) {
    struct Case {
        VkResult result;
        std::string_view name;
        std::string_view description;
    };
    const Case cases[] = {
        {VK_SUCCESS, "SUCCESS", "Command completed successfully"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "ERROR_OUT_OF_HOST_MEMORY", "A host memory allocation has failed"},
        {VK_ERROR_INITIALIZATION_FAILED, "ERROR_INITIALIZATION_FAILED", "Initialization of a object has failed"},
        {VK_ERROR_UNKNOWN, "ERROR_UNKNOWN",
         "An unknown error has occurred, due to an implementation or application bug"},
        // Named codes without a text of their own are described by their name;
        // only a value without a name is a bare number.
        {VK_ERROR_OUT_OF_DATE_KHR, "ERROR_OUT_OF_DATE_KHR", "ERROR_OUT_OF_DATE_KHR"},
        {VK_SUBOPTIMAL_KHR, "SUBOPTIMAL_KHR", "SUBOPTIMAL_KHR"},
        {VK_ERROR_VALIDATION_FAILED_EXT, "ERROR_VALIDATION_FAILED_EXT", "ERROR_VALIDATION_FAILED_EXT"},
        // Aliases resolve to the core name.
        {VK_ERROR_FRAGMENTATION_EXT, "ERROR_FRAGMENTATION", "ERROR_FRAGMENTATION"},
        {VK_PIPELINE_COMPILE_REQUIRED_EXT, "PIPELINE_COMPILE_REQUIRED", "PIPELINE_COMPILE_REQUIRED"},
        {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT",
         "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT"},
        {static_cast<VkResult>(-77), "-77", "-77"},
        {static_cast<VkResult>(-1000011002), "-1000011002", "-1000011002"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt::format("{}", c.result), c.name);
        EXPECT_EQ(fmt::format("{:?}", c.result), c.name);
        EXPECT_EQ(fmt::format("{}", brindok_core::util::describe(c.result)), c.description);
    }
    // The lookup itself reports a missing name as `nullopt`; the fallback to "-77" seen above
    // belongs to the renderings.
    EXPECT_EQ(brindok_core::util::vk_result_name(static_cast<VkResult>(-77)), std::nullopt);
}

TEST(VkResultDeathTest, FatalStopAppendsTheName) {
    // The anchored pattern requires the message, a colon and the result's name to be the whole
    // error output, and the exit code must be 1.
    EXPECT_EXIT(platform::fatal("Could not present", VK_ERROR_OUT_OF_DATE_KHR), testing::ExitedWithCode(1),
                "^Could not present: ERROR_OUT_OF_DATE_KHR\n$");
}

}  // namespace
