// `QueueFamily`: a queue family of a physical device, chosen by what its
// queues must be able to do or checked by index, so that a device is
// created with families that exist.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::surface {
class Surface;
}  // namespace brindok_core::surface

namespace brindok_core::queue::family {

// What the queues of a family must do: every bit of `flags`
// (VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_COMPUTE_BIT, VK_QUEUE_TRANSFER_BIT, …)
// and, when `present_to` is given, present to that surface (read during
// the call only).
struct QueueCapabilities {
    VkQueueFlags flags = 0;
    const surface::Surface* present_to = nullptr;
};

// A plain value: the index and the properties the device reported for it.
class QueueFamily {
public:
    // The family with the capabilities that has the fewest other ones (a
    // transfer-only family before a graphics one for transfer), the lowest
    // index among equals. A graphics or compute family counts as a transfer
    // family, as Vulkan allows it not to report the transfer bit.
    [[nodiscard]] static std::expected<QueueFamily, error::QueueFamilyError> choose(
        const physical_device::PhysicalDevice& physical_device, const QueueCapabilities& capabilities);
    // The family of that index; `QueueFamilyIndexOutOfBounds` when the
    // device has no such family.
    [[nodiscard]] static std::expected<QueueFamily, error::QueueFamilyError> from_index(
        const physical_device::PhysicalDevice& physical_device, std::uint32_t index);

    std::uint32_t index() const noexcept { return index_; }
    const VkQueueFamilyProperties& properties() const noexcept { return properties_; }
    // How many queues a device may be created with from this family.
    std::uint32_t queue_count() const noexcept { return properties_.queueCount; }

private:
    QueueFamily(std::uint32_t index, const VkQueueFamilyProperties& properties) noexcept
        : index_(index), properties_(properties) {}

    std::uint32_t index_;
    VkQueueFamilyProperties properties_;
};

// Whether a family of `family_flags` has every capability of `wanted`,
// graphics and compute counting as transfer.
constexpr bool has_capabilities(VkQueueFlags family_flags, VkQueueFlags wanted) noexcept {
    if ((family_flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) != 0) {
        family_flags |= VK_QUEUE_TRANSFER_BIT;
    }
    return (family_flags & wanted) == wanted;
}

namespace detail {

// The choice rule of `QueueFamily::choose` over a list of families:
// `presents(index)` answers whether a family can present (true, false, or
// the surface's error); it is asked only of families that would be chosen.
template <class Presents>
std::expected<std::uint32_t, error::QueueFamilyError> best_family(
    std::span<const VkQueueFamilyProperties> families, VkQueueFlags wanted, Presents&& presents) {
    std::optional<std::uint32_t> best;
    int best_extra = 0;
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        const VkQueueFlags flags = families[index].queueFlags;
        if (families[index].queueCount == 0 || !has_capabilities(flags, wanted)) continue;
        const int extra = std::popcount(flags & ~wanted);
        if (best && extra >= best_extra) continue;
        const std::expected<bool, error::QueueFamilyError> can_present = presents(index);
        if (!can_present) return std::unexpected(can_present.error());
        if (!*can_present) continue;
        best = index;
        best_extra = extra;
    }
    if (!best) return std::unexpected(error::QueueFamilyError::NoSuitableQueueFamily);
    return *best;
}

}  // namespace detail
}  // namespace brindok_core::queue::family

// Debug: "QueueFamily { index: 0, queue_flags: 0x7, queue_count: 1 }".
template <>
struct fmt::formatter<brindok_core::queue::family::QueueFamily>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::queue::family::QueueFamily& family,
                                         fmt::format_context& ctx) const;
};
