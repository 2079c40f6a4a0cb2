// Which queue families a buffer, image or swapchain is shared between. This
// system only makes the exclusive form: one queue family.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/queue/queue.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::queue::sharing_mode {

// What a list of queues for the concurrent form must not be.
BRINDOK_ERROR_ENUM(SharingModeError, (ZeroQueues, "Must specify at least one queue"),
                   (NotUnique, "All specified queue families must be unique"));

class SharingMode {
public:
    static constexpr SharingMode one(std::uint32_t queue_family_index) noexcept {
        return SharingMode(queue_family_index);
    }
    // Exclusive to the queue's family.
    SharingMode(const Queue& queue) noexcept : SharingMode(queue.queue_family_index()) {}

    constexpr VkSharingMode sharing_mode() const noexcept { return VK_SHARING_MODE_EXCLUSIVE; }
    // For `queueFamilyIndexCount` and `pQueueFamilyIndices`; the span points into this value.
    constexpr std::span<const std::uint32_t> indices() const noexcept { return indices_; }

    friend constexpr bool operator==(const SharingMode&, const SharingMode&) = default;

private:
    constexpr explicit SharingMode(std::uint32_t queue_family_index) noexcept
        : indices_{queue_family_index} {}

    std::array<std::uint32_t, 1> indices_;
};

}  // namespace brindok_core::queue::sharing_mode

// "Exclusive(2)"
template <>
struct fmt::formatter<brindok_core::queue::sharing_mode::SharingMode>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::queue::sharing_mode::SharingMode& mode,
                fmt::format_context& ctx) const;
};
