// The library's error enumerations against the Vulkan registry: every error
// code vk.xml lists for a command, and the two codes any command with a
// result may return (VK_ERROR_UNKNOWN, VK_ERROR_VALIDATION_FAILED_EXT), is a
// variant of each enumeration that names the command
// (brindok_core/tests/error_commands.hpp), and every enumeration with code
// variants is in that table.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/fmt/vulkan.hpp"
#include "brindok_core/generated/registry_codes.hpp"
#include "brindok_core/tests/error_commands.hpp"
#include "brindok_core/util/vk_result.hpp"

namespace {

using brindok_core::ErrorCommands;
using brindok_core::error_commands;

const registry_codes::CommandErrors* registry_command(std::string_view name) {
    for (const auto& command : registry_codes::commands) {
        if (command.command == name) return &command;
    }
    return nullptr;
}

bool lists(const ErrorCommands& row, VkResult code) {
    return std::ranges::any_of(row.variants, [&](const auto& variant) { return variant.code == code; });
}

// What a row lacks against the registry, one line per missing code.
std::vector<std::string> missing_codes(const ErrorCommands& row) {
    std::vector<std::string> missing;
    if (row.commands.empty()) missing.push_back(fmt::format("{} names no command", row.type_name));
    for (std::string_view name : row.commands) {
        const auto* command = registry_command(name);
        if (command == nullptr) {
            missing.push_back(fmt::format("{} names {}, which vk.xml does not know", row.type_name, name));
            continue;
        }
        // An operation without an error enumeration stops on any failure;
        // only the registry's own codes say that it should have one.
        const std::size_t checked = row.variants.empty() ? command->listed : command->count;
        for (std::size_t i = 0; i < checked; ++i) {
            const auto code = static_cast<VkResult>(command->codes[i]);
            if (!lists(row, code)) missing.push_back(fmt::format("{} lacks {} of {}", row.type_name, code, name));
        }
    }
    return missing;
}

TEST(ErrorCommands, EveryErrorCodeTheRegistryListsIsAVariant) {
    std::vector<std::string> missing;
    for (const ErrorCommands& row : error_commands) std::ranges::move(missing_codes(row), std::back_inserter(missing));
    EXPECT_EQ(fmt::format("{}", fmt::join(missing, "\n")), "");
}

// The check above on enumerations that fall short: one written out without
// DEVICE_LOST of vkWaitForFences (the two codes any command may return the
// macro adds), and one naming no command at all.
BRINDOK_ERROR_ENUM(ShortFenceError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));
constexpr std::string_view wait_for_fences[] = {"vkWaitForFences"};

TEST(ErrorCommands, TheCheckNamesWhatAnEnumerationLacks) {
    const ErrorCommands omitting{"ShortFenceError", "ShortFenceError", ShortFenceError::variants, wait_for_fences};
    EXPECT_EQ(missing_codes(omitting),
              std::vector<std::string>{"ShortFenceError lacks ERROR_DEVICE_LOST of vkWaitForFences"});
    const ErrorCommands unnamed{"ShortFenceError", "ShortFenceError", ShortFenceError::variants,
                                ShortFenceError::commands};
    EXPECT_EQ(missing_codes(unnamed), (std::vector<std::string>{"ShortFenceError names no command"}));
    // The library's own enumeration for those commands passes.
    EXPECT_EQ(missing_codes(brindok_core::detail::serves<brindok_core::sync::fence::error::FenceError>()),
              std::vector<std::string>{});
}

// An enumeration left out of the table would escape the check above.
TEST(ErrorCommands, EveryEnumerationWithCodesIsInTheTable) {
    std::map<std::string_view, int> declared, served;
    for (std::string_view name : registry_codes::declared_enumerations) ++declared[name];
    for (const ErrorCommands& row : error_commands) {
        if (!row.variants.empty()) ++served[row.codes_name];
    }
    EXPECT_EQ(served, declared);
}

// The registry's codes arrive as the values the headers give them, aliases
// resolved, and a command without errors has none.
TEST(ErrorCommands, RegistryCodesAreTheHeadersValues) {
    const auto* wait = registry_command("vkWaitForFences");
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(std::vector<std::int32_t>(wait->codes.begin(), wait->codes.begin() + wait->count),
              (std::vector<std::int32_t>{VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                         VK_ERROR_DEVICE_LOST, VK_ERROR_UNKNOWN,
                                         VK_ERROR_VALIDATION_FAILED_EXT}));
    EXPECT_EQ(wait->listed, 3u);
    // A command with a result but no listed errors still may return the two
    // codes any command may; one without a result returns nothing.
    const auto* reset = registry_command("vkResetDescriptorPool");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->listed, 0u);
    EXPECT_EQ(reset->count, 2u);
    const auto* destroy = registry_command("vkDestroyFence");
    ASSERT_NE(destroy, nullptr);
    EXPECT_EQ(destroy->count, 0u);
    // Listed under the alias VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR.
    const auto* buffer = registry_command("vkCreateBuffer");
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(std::find(buffer->codes.begin(), buffer->codes.begin() + buffer->count,
                        VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS),
              buffer->codes.begin() + buffer->count);
}

}  // namespace
