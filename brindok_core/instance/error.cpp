/*
 * Renders the instance errors as text, with a record for the debug form of `NulByteError` and a
 * sentence otherwise.
 */
#include "brindok_core/instance/error.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::instance::error::NulByteError>::format(
    brindok_core::instance::error::NulByteError error, fmt::format_context& ctx) const {
    // For position 3 the record carries a field `position` of 3, while the plain form ends in "at
    // position: 3".
    if (debug) {
        return brindok_core::util::fmt::debug_record(ctx.out(), "NulByteError")
            .field("position", error.position)
            .finish();
    }
    return fmt::format_to(ctx.out(), "nul byte found in provided data at position: {}",
                          error.position);
}

fmt::format_context::iterator fmt::formatter<brindok_core::instance::error::InstanceError>::format(
    const brindok_core::instance::error::InstanceError& error, fmt::format_context& ctx) const {
    // The flag is passed on, so the shared helper can tell the two forms apart.
    return brindok_core::util::error::format_payload_error(error, debug, ctx);
}
