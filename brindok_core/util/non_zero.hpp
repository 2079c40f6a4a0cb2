// `NonZero<T>`: an unsigned count that cannot be zero, for the sizes and
// counts Vulkan rejects when they are 0 (buffer sizes, image extents, layer
// and level counts).
//
//     Buffer::create(device, 128, …);               // literal: checked when compiling
//     const auto size = NonZeroU64::from(bytes);     // run-time value: checked here
//     if (!size) return …;                           // NonZeroError::Zero
//     Buffer::create(device, *size, …);
//
// A literal 0 (or one that does not fit in T) does not compile. A value reads
// back as T through the implicit conversion or `get()`.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util::non_zero {

BRINDOK_ERROR_ENUM(NonZeroError, (Zero, "The value must not be zero"));

namespace detail {

// Not constexpr: reaching it while evaluating a constant is what makes a
// zero literal a compile-time error, with this name in the message.
void literal_is_zero_or_out_of_range();  // never defined: never called at run time

}  // namespace detail

template <std::unsigned_integral T>
class NonZero {
public:
    using value_type = T;

    // For constants only. The range is checked on the literal's own type,
    // so that -1 does not become T's largest value.
    template <std::integral U>
    consteval NonZero(U value) noexcept : value_(static_cast<T>(value)) {
        if (value == 0 || !std::in_range<T>(value)) detail::literal_is_zero_or_out_of_range();
    }

    // Widening from a narrower non-zero count stays non-zero.
    template <std::unsigned_integral U>
        requires(sizeof(U) < sizeof(T))
    constexpr NonZero(NonZero<U> other) noexcept : value_(other.get()) {}

    // The checked conversion of a run-time value.
    [[nodiscard]] static constexpr std::expected<NonZero, NonZeroError> from(T value) noexcept {
        if (value == 0) return std::unexpected(NonZeroError::Zero);
        return NonZero(Checked{}, value);
    }

    constexpr T get() const noexcept { return value_; }
    constexpr operator T() const noexcept { return value_; }

    // this + n, or none when the sum does not fit in T.
    [[nodiscard]] constexpr std::optional<NonZero> checked_add(T n) const noexcept {
        if (n > std::numeric_limits<T>::max() - value_) return std::nullopt;
        return NonZero(Checked{}, static_cast<T>(value_ + n));
    }

    // Equality and order come from the conversion to T, so that a count
    // compares with plain numbers as well as with another count.

private:
    struct Checked {};
    constexpr NonZero(Checked, T value) noexcept : value_(value) {}

    T value_;
};

using NonZeroU32 = NonZero<std::uint32_t>;
using NonZeroU64 = NonZero<std::uint64_t>;

}  // namespace brindok_core::util::non_zero

// The number, for `{}` and `{:?}`.
template <class T>
struct fmt::formatter<brindok_core::util::non_zero::NonZero<T>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(brindok_core::util::non_zero::NonZero<T> value, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", value.get());
    }
};
