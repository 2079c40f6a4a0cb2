// Errors of swapchain creation and image acquisition, and what a successful
// acquisition gives.
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::swapchain::error {

// `SwapchainRetired` belongs to swapchain recreation, which this library
// does not do: nothing returns it.
BRINDOK_ERROR_ENUM(SwapchainError, BRINDOK_ERROR_CODES_OF(vkCreateSwapchainKHR, vkGetSwapchainImagesKHR),
                   (SwapchainRetired, "Swapchain is retired and can no longer be used"),
                   // Written out to keep its place behind SwapchainRetired.
                   (ERROR_COMPRESSION_EXHAUSTED_EXT));

// A time-out or a poll that found no image is an error too.
BRINDOK_ERROR_ENUM(AcquireError, (TIMEOUT), (NOT_READY), BRINDOK_ERROR_CODES_OF(vkAcquireNextImageKHR));

// The index of the acquired image; a suboptimal acquisition still gives one.
class AcquireResultValue {
public:
    static constexpr AcquireResultValue SUCCESS(std::uint32_t index) noexcept {
        return AcquireResultValue(index, false);
    }
    static constexpr AcquireResultValue SUBOPTIMAL_KHR(std::uint32_t index) noexcept {
        return AcquireResultValue(index, true);
    }

    constexpr std::uint32_t index() const noexcept { return index_; }
    constexpr bool is_suboptimal() const noexcept { return suboptimal_; }

    friend constexpr bool operator==(AcquireResultValue, AcquireResultValue) noexcept = default;

private:
    constexpr AcquireResultValue(std::uint32_t index, bool suboptimal) noexcept
        : index_(index), suboptimal_(suboptimal) {}

    std::uint32_t index_;
    bool suboptimal_;
};

}  // namespace brindok_core::swapchain::error

// "SUCCESS(2)", "SUBOPTIMAL_KHR(0)"
template <>
struct fmt::formatter<brindok_core::swapchain::error::AcquireResultValue>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::swapchain::error::AcquireResultValue value,
                fmt::format_context& ctx) const;
};
