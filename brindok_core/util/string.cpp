#include "brindok_core/util/string.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::string {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// What a first byte says of its UTF-8 sequence: the length (1 for ASCII, 0
// for a byte no sequence starts with) and the range its second byte must
// fall in, narrower than a plain continuation byte where that excludes
// overlong forms, surrogates and values past U+10FFFF.
struct LeadByte {
    std::size_t length;
    unsigned char min_second = 0x80;
    unsigned char max_second = 0xbf;

    bool admits_second(unsigned char byte) const { return byte >= min_second && byte <= max_second; }
};

LeadByte lead_byte(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xc2 && lead <= 0xdf) return {2};
    if (lead >= 0xe0 && lead <= 0xef) {
        return {3, static_cast<unsigned char>(lead == 0xe0 ? 0xa0 : 0x80),
                static_cast<unsigned char>(lead == 0xed ? 0x9f : 0xbf)};
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return {4, static_cast<unsigned char>(lead == 0xf0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xf4 ? 0x8f : 0xbf)};
    }
    return {0};
}

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Length of the UTF-8 sequence at the start of `bytes` (not empty), or 0 if
// it is invalid.
std::size_t sequence_length(std::string_view bytes) {
    const LeadByte lead = lead_byte(byte_at(bytes, 0));
    if (lead.length <= 1) return lead.length;
    if (bytes.size() < lead.length || !lead.admits_second(byte_at(bytes, 1))) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (!is_continuation(byte_at(bytes, i))) return 0;
    }
    return lead.length;
}

// Length of the invalid sequence at the start of `bytes` (not empty): the
// first byte and the continuation bytes that still fit it, so that one
// truncated character becomes one replacement character.
std::size_t invalid_sequence_length(std::string_view bytes) {
    const LeadByte lead = lead_byte(byte_at(bytes, 0));
    std::size_t taken = 1;
    if (lead.length > 1 && taken < bytes.size() && lead.admits_second(byte_at(bytes, taken))) {
        ++taken;
        while (taken < lead.length && taken < bytes.size() && is_continuation(byte_at(bytes, taken))) {
            ++taken;
        }
    }
    return taken;
}

std::size_t terminator_position(const VkSmallString::Field& field) {
    const auto* end = field + VkSmallString::capacity;
    const auto* zero = std::find(field, end, '\0');
    if (zero == end) [[unlikely]] {
        platform::fatal("VkSmallString: character array has no terminating zero byte");
    }
    return static_cast<std::size_t>(zero - field);
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequence_length(bytes.substr(at));
        if (length == 0) return at;
        at += length;
    }
    return at;
}

void append_lossy(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t valid = valid_utf8_prefix(text);
        out.append(text.substr(0, valid));
        text.remove_prefix(valid);
        if (text.empty()) break;
        out.append("\xef\xbf\xbd");
        text.remove_prefix(invalid_sequence_length(text));
    }
}

std::expected<VkSmallString, Utf8Error> VkSmallString::from(const Field& field) {
    const std::size_t len = terminator_position(field);
    const std::size_t valid = valid_utf8_prefix(std::string_view(field, len));
    if (valid != len) return std::unexpected(Utf8Error{valid});
    return from_c_string_unchecked(field);
}

VkSmallString VkSmallString::from_c_string_unchecked(const Field& field) {
    VkSmallString text;
    text.len_ = terminator_position(field);
    std::copy(field, field + capacity, text.bytes_.begin());
    return text;
}

}  // namespace brindok_core::util::string

fmt::format_context::iterator fmt::formatter<brindok_core::util::string::VkSmallString>::format(
    const brindok_core::util::string::VkSmallString& text, fmt::format_context& ctx) const {
    return std::copy(text.text().begin(), text.text().end(), ctx.out());
}

fmt::format_context::iterator fmt::formatter<brindok_core::util::string::Utf8Error>::format(
    brindok_core::util::string::Utf8Error error, fmt::format_context& ctx) const {
    if (debug) {
        return brindok_core::util::fmt::debug_record(ctx.out(), "Utf8Error")
            .field("valid_up_to", error.valid_up_to)
            .finish();
    }
    return fmt::format_to(ctx.out(), "invalid utf-8 sequence after {} valid bytes",
                          error.valid_up_to);
}
