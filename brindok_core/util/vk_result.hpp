// Names and descriptions of VkResult codes, and their renderings.
#pragma once

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util {

// The code's name without "VK_" ("ERROR_OUT_OF_DATE_KHR"); none for a value
// the headers do not name. Aliases resolve to the name they alias.
std::optional<std::string_view> vk_result_name(VkResult result);

// The fixed description of the codes -13 to 5 ("A host memory allocation has
// failed"); none for every other code.
std::optional<std::string_view> vk_result_text(VkResult result);

// Renders as the code's description: its fixed text for the codes -13 to 5,
// its name for the other codes the headers name ("ERROR_VALIDATION_FAILED_EXT",
// which the registry gives no text), and its signed decimal number only for a
// value without a name. Error displays and the "Cannot create … from …" stop
// use it.
struct ResultDescription {
    VkResult result;
};

constexpr ResultDescription describe(VkResult result) noexcept { return {result}; }

}  // namespace brindok_core::util

// `{}` and `{:?}` of a VkResult's `VkValue` both render the name
// ("ERROR_OUT_OF_DATE_KHR"), or the signed number for an unnamed value.
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkResult>> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') ++it;
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid format for VkResult");
        return it;
    }
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkResult> vk,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::util::ResultDescription> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid format for a result description");
        return it;
    }
    fmt::format_context::iterator format(brindok_core::util::ResultDescription description,
                                         fmt::format_context& ctx) const;
};
