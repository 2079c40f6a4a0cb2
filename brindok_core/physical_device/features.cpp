/*
 * Walks the member lists of the four feature records to tell whether a version enables anything,
 * which wanted features another device lacks, and how the enabled ones print. The helpers are
 * templates; the record's address passed to `detail::members` picks the matching list by its type.
 * The lists hold VkBool32 members, so `sType` and `pNext` take no part.
 */
#include "brindok_core/physical_device/features.hpp"

#include <string_view>

namespace brindok_core::physical_device::features {

namespace {

template <class Record>
bool any_enabled(const Record& record) noexcept {
    for (const auto& feature : detail::members(&record)) {
        if (record.*feature.member != VK_FALSE) return true;
    }
    return false;
}

template <class Record>
void add_missing(std::vector<std::string>& out, std::string_view record_name, const Record& wanted,
                 const Record& supported) {
    for (const auto& feature : detail::members(&wanted)) {
        // Anything but VK_FALSE counts as enabled, on both sides. A feature that only `supported`
        // has is not reported.
        if (wanted.*feature.member != VK_FALSE && supported.*feature.member == VK_FALSE) {
            out.push_back(std::string(record_name).append("::").append(feature.name));
        }
    }
}

template <class Record>
void write_enabled(::fmt::format_context::iterator& out, bool& first, std::string_view field,
                   const Record& record) {
    // A record with nothing enabled prints nothing and leaves `first` alone, so the next record
    // still opens the brace.
    if (!any_enabled(record)) return;
    // `first` is shared by the formatter's four calls: with core empty and dynamicRendering
    // enabled, vulkan13 opens the brace and gives "DeviceFeatures { vulkan13: [dynamicRendering]
    // }".
    out = ::fmt::format_to(out, "{}{}: [", first ? " { " : ", ", field);
    first = false;
    bool first_member = true;
    for (const auto& feature : detail::members(&record)) {
        if (record.*feature.member == VK_FALSE) continue;
        out = ::fmt::format_to(out, "{}{}", first_member ? "" : ", ", feature.name);
        first_member = false;
    }
    out = ::fmt::format_to(out, "]");
}

}  // namespace

bool DeviceFeatures::any_vulkan11() const noexcept { return any_enabled(vulkan11); }
bool DeviceFeatures::any_vulkan12() const noexcept { return any_enabled(vulkan12); }
bool DeviceFeatures::any_vulkan13() const noexcept { return any_enabled(vulkan13); }

std::vector<std::string> DeviceFeatures::missing_from(const DeviceFeatures& supported) const {
    std::vector<std::string> missing;
    // The order of these calls is the record order of the result.
    add_missing(missing, "VkPhysicalDeviceFeatures", core, supported.core);
    add_missing(missing, "VkPhysicalDeviceVulkan11Features", vulkan11, supported.vulkan11);
    add_missing(missing, "VkPhysicalDeviceVulkan12Features", vulkan12, supported.vulkan12);
    add_missing(missing, "VkPhysicalDeviceVulkan13Features", vulkan13, supported.vulkan13);
    return missing;
}

}  // namespace brindok_core::physical_device::features

fmt::format_context::iterator fmt::formatter<brindok_core::physical_device::features::DeviceFeatures>::format(
    const brindok_core::physical_device::features::DeviceFeatures& features,
    fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "DeviceFeatures");
    bool first = true;
    brindok_core::physical_device::features::write_enabled(out, first, "core", features.core);
    brindok_core::physical_device::features::write_enabled(out, first, "vulkan11", features.vulkan11);
    brindok_core::physical_device::features::write_enabled(out, first, "vulkan12", features.vulkan12);
    brindok_core::physical_device::features::write_enabled(out, first, "vulkan13", features.vulkan13);
    // Closes the brace only if some record opened it.
    return fmt::format_to(out, "{}", first ? "" : " }");
}
