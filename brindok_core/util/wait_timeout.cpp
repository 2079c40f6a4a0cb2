/*
 * Renders a wait timeout by its kind, not its nanoseconds, so `Timeout(0)` and `None()` read
 * differently though both hold 0.
 */
#include "brindok_core/util/wait_timeout.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::util::WaitTimeout>::format(
    brindok_core::util::WaitTimeout timeout, fmt::format_context& ctx) const {
    using Kind = brindok_core::util::WaitTimeout::Kind;
    switch (timeout.kind()) {
        case Kind::Poll: return fmt::format_to(ctx.out(), "None");
        case Kind::Timeout: return fmt::format_to(ctx.out(), "Timeout({})", timeout.nanoseconds());
        case Kind::Forever: return fmt::format_to(ctx.out(), "Forever");
    }
    // The three kinds have returned by now; another value adds no text.
    return ctx.out();
}
