/*
 * Obtains a queue family either by searching for capabilities or by checking a given index. Both
 * ways read the physical device's family list once and take the index's properties from that same
 * list, so the pair always matches. The search rule itself lives in `detail::best_family`; the
 * code here supplies the surface query it calls back.
 */
#include "brindok_core/queue/family.hpp"

#include <vector>

#include "brindok_core/surface/surface.hpp"

namespace brindok_core::queue::family {

std::expected<QueueFamily, error::QueueFamilyError> QueueFamily::choose(
    const physical_device::PhysicalDevice& physical_device, const QueueCapabilities& capabilities) {
    const std::vector<VkQueueFamilyProperties> families = physical_device.queue_family_properties();
    // Fewest extra bits wins: for transfer alone, a graphics, compute and transfer family at index
    // 0 has 2 extras and a transfer-only family at index 1 has 0, so 1 is chosen.
    const auto chosen = detail::best_family(
        families, capabilities.flags,
        [&](std::uint32_t index) -> std::expected<bool, error::QueueFamilyError> {
            // Without a surface, the flags alone decide.
            if (capabilities.present_to == nullptr) return true;
            const auto supported =
                capabilities.present_to->physical_device_surface_support(physical_device, index);
            // The index is the device's own, so only the surface's codes remain.
            if (!supported) return std::unexpected(error::QueueFamilyError::from(*supported.error().code()));
            return *supported;
        });
    // A surface error ends the search, even when an earlier family already fitted.
    if (!chosen) return std::unexpected(chosen.error());
    return QueueFamily(*chosen, families[*chosen]);
}

std::expected<QueueFamily, error::QueueFamilyError> QueueFamily::from_index(
    const physical_device::PhysicalDevice& physical_device, std::uint32_t index) {
    const std::vector<VkQueueFamilyProperties> families = physical_device.queue_family_properties();
    // With 3 families, 0 to 2 pass; an empty list rejects every index.
    if (index >= families.size()) {
        return std::unexpected(error::QueueFamilyError::QueueFamilyIndexOutOfBounds);
    }
    return QueueFamily(index, families[index]);
}

}  // namespace brindok_core::queue::family

fmt::format_context::iterator fmt::formatter<brindok_core::queue::family::QueueFamily>::format(
    const brindok_core::queue::family::QueueFamily& family, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "QueueFamily {{ index: {}, queue_flags: 0x{:x}, queue_count: {} }}",
                          family.index(), family.properties().queueFlags, family.queue_count());
}
