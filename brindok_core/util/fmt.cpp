/*
 * Turns handles, UUIDs and packed versions into text, written straight to the {fmt} context's
 * output iterator. No body here reads the parsed `debug` flag, so `{}` and `{:?}` give the same
 * text.
 */
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util::fmt {

void log_brindok_debug_info() {}

}  // namespace brindok_core::util::fmt

fmt::format_context::iterator fmt::formatter<brindok_core::util::fmt::HandleFormat>::format(
    const brindok_core::util::fmt::HandleFormat& handle, fmt::format_context& ctx) const {
    if (auto name = brindok_core::util::object_type_name(handle.type)) {
        return fmt::format_to(ctx.out(), "<{} 0x{:x}>", *name, handle.value);
    }
    // A type without a name shows its signed decimal number: 1234 with value 0x1f00 gives "<1234
    // 0x1f00>".
    return fmt::format_to(ctx.out(), "<{} 0x{:x}>", static_cast<std::int32_t>(handle.type),
                          handle.value);
}

fmt::format_context::iterator fmt::formatter<brindok_core::util::fmt::UuidFormat>::format(
    const brindok_core::util::fmt::UuidFormat& uuid, fmt::format_context& ctx) const {
    auto out = ctx.out();
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        // The zero padding keeps two digits per byte (0x0a gives "0a"), so the text is always 36
        // characters.
        out = fmt::format_to(out, "{:02x}", uuid.bytes[i]);
    }
    return out;
}

fmt::format_context::iterator fmt::formatter<brindok_core::util::fmt::VkVersion>::format(
    brindok_core::util::fmt::VkVersion version, fmt::format_context& ctx) const {
    // 0x402003 gives "v1.2.3".
    return fmt::format_to(ctx.out(), "v{}.{}.{}", version.major(), version.minor(),
                          version.patch());
}
