// `VkSmallString`: text kept inline, for Vulkan's fixed 256-byte name and
// description fields.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util::string {

// The bytes before the terminator are not UTF-8; `valid_up_to` bytes are.
struct Utf8Error {
    std::size_t valid_up_to;

    friend bool operator==(Utf8Error, Utf8Error) = default;
};

// Length of the longest valid UTF-8 prefix of `bytes` (its whole size when
// all of it is valid). Overlong forms, surrogates and values past U+10FFFF
// are invalid.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Appends `text` with each invalid UTF-8 sequence written as U+FFFD: a
// truncated character becomes one replacement character, a stray byte one.
void append_lossy(std::string& out, std::string_view text);

// VkSmallString: the text of one of Vulkan's fixed 256-byte name fields,
// kept inline.
class VkSmallString {
public:
    static constexpr std::size_t capacity = 256;
    using Field = char[capacity];

    // Text up to the first zero byte, which must be valid UTF-8. A field
    // without a zero byte stops the program: Vulkan always terminates them.
    [[nodiscard]] static std::expected<VkSmallString, Utf8Error> from(const Field& field);
    // The same without the UTF-8 check.
    [[nodiscard]] static VkSmallString from_c_string_unchecked(const Field& field);

    std::string_view text() const noexcept { return {bytes_.data(), len_}; }
    std::size_t len() const noexcept { return len_; }
    // The whole field as received, terminator included.
    const std::array<char, capacity>& bytes() const noexcept { return bytes_; }

    friend bool operator==(const VkSmallString& a, const VkSmallString& b) noexcept {
        return a.text() == b.text();
    }
    friend bool operator==(const VkSmallString& a, std::string_view b) noexcept {
        return a.text() == b;
    }

private:
    VkSmallString() = default;

    std::size_t len_ = 0;
    std::array<char, capacity> bytes_{};
};

}  // namespace brindok_core::util::string

// Display and debug render the text itself, without quotes.
template <>
struct fmt::formatter<brindok_core::util::string::VkSmallString>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::util::string::VkSmallString& text,
                fmt::format_context& ctx) const;
};

// Display "invalid utf-8 sequence after 3 valid bytes",
// debug "Utf8Error { valid_up_to: 3 }".
template <>
struct fmt::formatter<brindok_core::util::string::Utf8Error>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::string::Utf8Error error, fmt::format_context& ctx) const;
};
