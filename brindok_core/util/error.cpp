/*
 * Ends the program when a Vulkan result has no variant in an error enumeration, and renders
 * variants for fmt, whose formatter hands its debug flag to the shared function.
 */
#include "brindok_core/util/error.hpp"

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::error {

void stop_unlisted_result(std::string_view type_name, VkResult result) {
    platform::fatal(::fmt::format("internal error: entered unreachable code: Cannot create {} from {}",
                                  type_name, describe(result)));
}

::fmt::format_context::iterator format_variant(const VariantInfo& info, bool debug, ::fmt::format_context& ctx) {
    // Debug is tested first because it shows the bare name even for code variants. The code comes
    // before the text because code variants carry an empty one.
    if (debug) return ::fmt::format_to(ctx.out(), "{}", info.name);
    if (info.code) return ::fmt::format_to(ctx.out(), "{}", describe(*info.code));
    return ::fmt::format_to(ctx.out(), "{}", info.text);
}

}  // namespace brindok_core::util::error

fmt::format_context::iterator fmt::formatter<brindok_core::util::error::VariantInfo>::format(
    const brindok_core::util::error::VariantInfo& info, fmt::format_context& ctx) const {
    return brindok_core::util::error::format_variant(info, debug, ctx);
}
