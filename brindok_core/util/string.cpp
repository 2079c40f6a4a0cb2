#include "brindok_core/util/string.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::string {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Length of the UTF-8 sequence starting at `at`, or 0 if it is invalid.
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char min_second = 0x80, max_second = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) min_second = 0xa0;  // overlong
        if (lead == 0xed) max_second = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) min_second = 0x90;  // overlong
        if (lead == 0xf4) max_second = 0x8f;  // past U+10FFFF
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (byte(1) < min_second || byte(1) > max_second) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
    }
    return length;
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
        const std::size_t length = sequence_length(bytes, at);
        if (length == 0) return at;
        at += length;
    }
    return at;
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
