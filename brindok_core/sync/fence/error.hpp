// Errors of fence creation, waiting and resetting, and of the status query.
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::sync::fence::error {

// A lost device is what a wait can also report.
BRINDOK_ERROR_ENUM(FenceError, BRINDOK_ERROR_CODES_OF(vkCreateFence, vkWaitForFences, vkResetFences));

// The failed call of `Fence::wait_then_reset`, its wait or its reset, with
// that call's error. One byte (the step above the error's variant), so that
// the operation's result fits in a register.
class FenceWaitResetError {
public:
    enum class Step : std::uint8_t { Wait, Reset };

    constexpr FenceWaitResetError(Step step, FenceError error) noexcept
        : bits_(static_cast<std::uint8_t>(static_cast<unsigned>(step) << 4 | error.value())) {}

    constexpr Step step() const noexcept { return static_cast<Step>(bits_ >> 4); }
    constexpr FenceError error() const noexcept { return static_cast<FenceError::Value>(bits_ & 0xf); }

    friend constexpr bool operator==(FenceWaitResetError, FenceWaitResetError) noexcept = default;

private:
    std::uint8_t bits_;
};

BRINDOK_ERROR_ENUM(FenceStatusError, BRINDOK_ERROR_CODES_OF(vkGetFenceStatus));

}  // namespace brindok_core::sync::fence::error

// "Wait(ERROR_DEVICE_LOST)" for `{:?}`; "Could not wait for the fence: <error>"
// or "Could not reset the fence: <error>" for `{}`.
template <>
struct fmt::formatter<brindok_core::sync::fence::error::FenceWaitResetError>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::sync::fence::error::FenceWaitResetError& error,
                                         fmt::format_context& ctx) const;
};
