/*
 * Turns presentation results into text. A combined result prints either as one wrapped entry or as
 * a bracketed list, and both forms pass each entry through the same helper, so a success or an
 * error reads alike in either.
 */
#include "brindok_core/queue/error.hpp"

namespace {

// Only one side of the result exists, so it is tested before either is read.
fmt::format_context::iterator write_result(fmt::format_context::iterator out,
                                           const brindok_core::queue::error::QueuePresentResult& result) {
    if (result) return fmt::format_to(out, "{:?}", *result);
    return fmt::format_to(out, "{:?}", result.error());
}

}  // namespace

fmt::format_context::iterator
fmt::formatter<brindok_core::queue::error::QueuePresentMultipleResult>::format(
    const brindok_core::queue::error::QueuePresentMultipleResult& result,
    fmt::format_context& ctx) const {
    if (const auto single = result.try_into_single()) {
        auto out = fmt::format_to(ctx.out(), "Single(");
        out = write_result(out, *single);
        return fmt::format_to(out, ")");
    }
    // With no single result the variant holds the vector, so `multiple()` is not null below. An
    // empty vector prints "Multiple([])".
    auto out = fmt::format_to(ctx.out(), "Multiple([");
    bool first = true;
    for (const auto& each : *result.multiple()) {
        if (!first) out = fmt::format_to(out, ", ");
        first = false;
        out = write_result(out, each);
    }
    return fmt::format_to(out, "])");
}

fmt::format_context::iterator fmt::formatter<brindok_core::queue::error::QueuePresentResultValue>::format(
    brindok_core::queue::error::QueuePresentResultValue value, fmt::format_context& ctx) const {
    using V = brindok_core::queue::error::QueuePresentResultValue;
    // Relies on the enum having two values: a third would print as SUBOPTIMAL_KHR.
    return fmt::format_to(ctx.out(), "{}", value == V::SUCCESS ? "SUCCESS" : "SUBOPTIMAL_KHR");
}
