// Run-time settings of the test layer: where the record goes, which results
// are injected into which calls, and which memory types are reported.
#pragma once

#include "tests/layer/src/commands.hpp"
#include "tests/layer/src/vulkan.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace gorlet::test::layer {

// What to do with one call: whether to call down, and the result to return
// instead of the driver's.
struct Decision {
    bool injected = false;
    bool call_down = true;
    VkResult code = VK_SUCCESS;

    // An injected success code replaces the driver's result only when the
    // driver succeeded: a real failure is never turned into success.
    VkResult replace(VkResult driver) const { return injected && driver >= 0 ? code : driver; }
};

// Reads GORLET_LAYER_LOG, GORLET_LAYER_INJECT and GORLET_LAYER_MEMORY_TYPES
// once per process; later calls do nothing.
void configure_from_environment();

// Counts the call and says whether a result is injected into it.
Decision decide(Command command);
// Counts a call that has no result to inject.
void count_call(Command command);

// Whether a record file is open.
bool recording();
// Appends one whole line to the record file in a single write.
void write_line(std::string_view line);

// Made-up memory types reported in place of the device's own.
struct MemoryTypes {
    uint32_t count = 0;
    std::array<VkMemoryType, VK_MAX_MEMORY_TYPES> types{};
    // memoryTypeBits reported for every buffer and image.
    uint32_t type_bits = 0;
};
std::optional<MemoryTypes> memory_types();

}  // namespace gorlet::test::layer
