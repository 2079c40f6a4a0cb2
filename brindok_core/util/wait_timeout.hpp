// `WaitTimeout`: how long a Vulkan wait may take, as the nanoseconds its
// `timeout` parameter expects.
//
// The factory `None()` clashes with X11's `None` macro: include X11 headers
// after this one, or #undef None, in the few files that need both.
#pragma once

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util {

class WaitTimeout {
public:
    enum class Kind : std::uint8_t { Poll, Timeout, Forever };

    // Only polls: 0 ns.
    static constexpr WaitTimeout None() noexcept { return {Kind::Poll, 0}; }
    static constexpr WaitTimeout Timeout(std::uint64_t nanoseconds) noexcept {
        return {Kind::Timeout, nanoseconds};
    }
    // All 64 bits set, which Vulkan reads as no limit. Also the default.
    static constexpr WaitTimeout Forever() noexcept {
        return {Kind::Forever, std::numeric_limits<std::uint64_t>::max()};
    }
    constexpr WaitTimeout() noexcept : WaitTimeout(Forever()) {}

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr std::uint64_t nanoseconds() const noexcept { return nanoseconds_; }

    friend constexpr bool operator==(WaitTimeout, WaitTimeout) = default;

private:
    constexpr WaitTimeout(Kind kind, std::uint64_t nanoseconds) noexcept
        : kind_(kind), nanoseconds_(nanoseconds) {}

    Kind kind_;
    std::uint64_t nanoseconds_;
};

}  // namespace brindok_core::util

// "None", "Timeout(5)", "Forever"
template <>
struct fmt::formatter<brindok_core::util::WaitTimeout>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::WaitTimeout timeout, fmt::format_context& ctx) const;
};
