/*
 * Prints an acquired image as its result name with the index in brackets: a suboptimal acquisition
 * of image 2 gives SUBOPTIMAL_KHR(2).
 */
#include "brindok_core/swapchain/error.hpp"

fmt::format_context::iterator fmt::formatter<brindok_core::swapchain::error::AcquireResultValue>::format(
    brindok_core::swapchain::error::AcquireResultValue value, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}({})", value.is_suboptimal() ? "SUBOPTIMAL_KHR" : "SUCCESS",
                          value.index());
}
