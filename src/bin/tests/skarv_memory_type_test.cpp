// The baseline's memory type choice: an exact match of the property flags
// first, then the first type containing them, none otherwise.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "src/bin/skarv/memory_type.hpp"

namespace {

// Checks the choice of a memory type without a Vulkan device: a test builds the property table by
// hand, passes it with a mask of allowed types and the requested flags, and compares the returned
// index. The rows of the first test go through properties_with one by one; the second test also
// fills a slot behind the count, to pin down how far the search looks.
constexpr VkMemoryPropertyFlags LOCAL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags VISIBLE = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags COHERENT = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CACHED = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
// Bit i of the mask allows type i, so all 32 bits set rules no type out.
constexpr std::uint32_t ALL_TYPES = ~0u;

VkPhysicalDeviceMemoryProperties properties_with(std::initializer_list<VkMemoryPropertyFlags> types) {
    VkPhysicalDeviceMemoryProperties properties{};
    for (VkMemoryPropertyFlags flags : types) {
        // A flag's place in the list becomes its type index. The array has 32 entries and the
        // length is not checked here, so a longer list would write past it.
        properties.memoryTypes[properties.memoryTypeCount++] = {flags, 0};
    }
    properties.memoryHeapCount = 1;
    return properties;
}

// The list member does not own its flags: rows must be initialised in place in the array, since a
// copied list would still point at the first one's storage.
struct Case {
    std::string_view name;
    std::initializer_list<VkMemoryPropertyFlags> types;
    std::uint32_t allowed;
    VkMemoryPropertyFlags requested;
    std::optional<std::uint32_t> expected;
};

TEST(SkarvMemoryType, ChoosesExactThenContainingThenNone) {
    const Case cases[] = {
        {"exact match preferred over a lower containing type", {VISIBLE | COHERENT | CACHED, VISIBLE | COHERENT},
         ALL_TYPES, VISIBLE | COHERENT, 1},
        {"lowest of several exact matches", {LOCAL, VISIBLE, LOCAL}, ALL_TYPES, LOCAL, 0},
        {"exact match not allowed by memoryTypeBits falls back to a containing one",
         {VISIBLE, VISIBLE | COHERENT}, 0b10, VISIBLE, 1},
        {"containing type when no exact one exists (coherent-only host memory)",
         {LOCAL, LOCAL | VISIBLE | COHERENT, VISIBLE | COHERENT}, ALL_TYPES, VISIBLE, 1},
        {"containing type must hold every requested flag", {VISIBLE, VISIBLE | CACHED, VISIBLE | COHERENT | CACHED},
         ALL_TYPES, VISIBLE | COHERENT, 2},
        {"containing type skipped when not allowed", {LOCAL | VISIBLE, LOCAL | VISIBLE | COHERENT}, 0b10, LOCAL, 1},
        {"no type contains the request", {LOCAL, VISIBLE}, ALL_TYPES, VISIBLE | COHERENT, std::nullopt},
        {"only disallowed types contain the request", {LOCAL, VISIBLE | COHERENT}, 0b01, VISIBLE, std::nullopt},
        {"zero-filled slots beyond the count never match", {LOCAL}, ALL_TYPES, VISIBLE, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skarv::find_memory_type(properties_with(c.types), c.allowed, c.requested), c.expected) << c.name;
    }
}

// The count stays 1 while slot 31 is filled, yet 31 is expected, first as an exact match, then as
// a containing one. With bit 31 masked out, what remains is LOCAL and zeroed slots, so nothing
// matches.
TEST(SkarvMemoryType, WalksAllThirtyTwoSlotsWhateverTheReportedCount) {
    VkPhysicalDeviceMemoryProperties properties = properties_with({LOCAL});
    properties.memoryTypes[31] = {VISIBLE | COHERENT, 0};
    EXPECT_EQ(skarv::find_memory_type(properties, ALL_TYPES, VISIBLE | COHERENT), 31u);
    EXPECT_EQ(skarv::find_memory_type(properties, 1u << 31, VISIBLE), 31u);
    EXPECT_EQ(skarv::find_memory_type(properties, ~(1u << 31), VISIBLE), std::nullopt);
}

}  // namespace
