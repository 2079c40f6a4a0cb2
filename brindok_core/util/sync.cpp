/*
 * Turns a failed lock into a program stop that names the handle, and renders lock errors and flags
 * as text. The overload given an address reads the handle there, then forwards to the one that
 * builds the message and stops.
 */
#include "brindok_core/util/sync.hpp"

#include <cstdint>
#include <cstring>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::util::sync::inner {

void stop_on_lock_error(std::string_view message, LockError error, fmt::HandleFormat object) {
    platform::fatal(::fmt::format("{}: {} on {:?}", message, error, object));
}

void stop_on_lock_error(std::string_view message, LockError error, VkObjectType type, const void* handle) {
    std::uint64_t bits = 0;
    // Copying the bytes works for pointer and integer handle types alike, with no cast to either.
    std::memcpy(&bits, handle, sizeof bits);  // every handle type is 64 bits wide
    stop_on_lock_error(message, error, fmt::HandleFormat{type, bits});
}

}  // namespace brindok_core::util::sync::inner

fmt::format_context::iterator fmt::formatter<brindok_core::util::sync::inner::LockError>::format(
    brindok_core::util::sync::inner::LockError error, fmt::format_context& ctx) const {
    switch (error) {
        case brindok_core::util::sync::inner::LockError::AlreadyHeld:
            return fmt::format_to(ctx.out(), "{}", debug ? "AlreadyHeld" : "lock is already held");
    }
    // Reached only by a value outside the enum, which adds no text.
    return ctx.out();
}

fmt::format_context::iterator fmt::formatter<brindok_core::util::sync::inner::AtomicVool>::format(
    const brindok_core::util::sync::inner::AtomicVool& flag, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", flag.load());
}
