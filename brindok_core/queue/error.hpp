// Errors of queue submission, waiting and presentation, and the results of
// a presentation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::queue::error {

// Taking a queue from its device: the device was not created with it.
BRINDOK_ERROR_ENUM(QueueError,
                   (QueueFamilyNotRequested,
                    "The device was created without queues of this family and these flags"),
                   (QueueIndexOutOfRange,
                    "Queue index is not below the number of queues the device was created with "
                    "in this family"));

// Choosing a queue family: the surface's answers, or no family that fits.
BRINDOK_ERROR_ENUM(QueueFamilyError, BRINDOK_ERROR_CODES_OF(vkGetPhysicalDeviceSurfaceSupportKHR),
                   (NoSuitableQueueFamily,
                    "No queue family of the physical device has the requested capabilities"),
                   (QueueFamilyIndexOutOfBounds,
                    "Queue family index is greater or equal to the number of queue families "
                    "for given physical device"));

BRINDOK_ERROR_ENUM(QueueSubmitError, BRINDOK_ERROR_CODES_OF(vkQueueSubmit));

BRINDOK_ERROR_ENUM(QueueWaitError, BRINDOK_ERROR_CODES_OF(vkQueueWaitIdle));

BRINDOK_ERROR_ENUM(QueuePresentError, BRINDOK_ERROR_CODES_OF(vkQueuePresentKHR));

// A successful presentation: suboptimal is success, not an error.
enum class QueuePresentResultValue : std::uint8_t { SUCCESS, SUBOPTIMAL_KHR };

constexpr QueuePresentResultValue present_result_value(bool suboptimal) noexcept {
    return suboptimal ? QueuePresentResultValue::SUBOPTIMAL_KHR : QueuePresentResultValue::SUCCESS;
}

using QueuePresentResult = std::expected<QueuePresentResultValue, QueuePresentError>;

// The overall result of one present call, or one result per presented
// swapchain in the order of the swapchains.
class QueuePresentMultipleResult {
public:
    static QueuePresentMultipleResult Single(QueuePresentResult result) {
        return QueuePresentMultipleResult(Variant(std::in_place_index<0>, result));
    }
    // The same for a success, built in place.
    static QueuePresentMultipleResult Single(QueuePresentResultValue value) {
        return QueuePresentMultipleResult(Variant(std::in_place_index<0>, value));
    }
    static QueuePresentMultipleResult Multiple(std::vector<QueuePresentResult> results) {
        return QueuePresentMultipleResult(Variant(std::in_place_index<1>, std::move(results)));
    }
    QueuePresentMultipleResult(QueuePresentResult result) : variant_(std::in_place_index<0>, result) {}

    bool is_single() const noexcept { return variant_.index() == 0; }
    // The result of a `Single`; none for `Multiple`.
    std::optional<QueuePresentResult> try_into_single() const {
        if (const auto* single = std::get_if<0>(&variant_)) return *single;
        return std::nullopt;
    }
    // The result of a `Single` where it lies; null for `Multiple`. Spares a
    // caller on the frame path the optional copy of `try_into_single`.
    const QueuePresentResult* single() const noexcept { return std::get_if<0>(&variant_); }
    // The per-swapchain results of a `Multiple`; null for `Single`.
    const std::vector<QueuePresentResult>* multiple() const noexcept {
        return std::get_if<1>(&variant_);
    }

private:
    using Variant = std::variant<QueuePresentResult, std::vector<QueuePresentResult>>;
    explicit QueuePresentMultipleResult(Variant variant) : variant_(std::move(variant)) {}

    Variant variant_;
};

}  // namespace brindok_core::queue::error

// "SUCCESS", "SUBOPTIMAL_KHR"
template <>
struct fmt::formatter<brindok_core::queue::error::QueuePresentResultValue>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::queue::error::QueuePresentResultValue value,
                fmt::format_context& ctx) const;
};

// "Single(SUBOPTIMAL_KHR)", "Single(ERROR_OUT_OF_DATE_KHR)", "Multiple([SUCCESS])":
// each result by the name of its value or error.
template <>
struct fmt::formatter<brindok_core::queue::error::QueuePresentMultipleResult>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::queue::error::QueuePresentMultipleResult& result,
        fmt::format_context& ctx) const;
};
