/*
 * Prints a sharing mode as its one queue family, so family 2 gives "Exclusive(2)".
 */
#include "brindok_core/queue/sharing_mode.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::queue::sharing_mode::SharingMode>::format(
    const brindok_core::queue::sharing_mode::SharingMode& mode, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Exclusive({})", mode.indices()[0]);
}
