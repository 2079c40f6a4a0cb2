// What the loader offers before an instance exists: its instance layers and
// instance extensions, and the error of listing them.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/string.hpp"

namespace brindok_core::entry::enumerate {

BRINDOK_ERROR_ENUM(EnumerateError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

// A listing whose records were converted one by one: a record whose text is
// not UTF-8 is an error in its own place, the others stay usable.
template <class T>
using ConvertedList = std::vector<std::expected<T, util::string::Utf8Error>>;

// Vulkan's count-then-fill listing: `call(count, data)` is made once with a
// null array for the count (that result is not examined), then with room
// for it. Returns the second call's result; `list` keeps as many records
// as that call reported.
template <class T, class Call>
VkResult read_list(std::vector<T>& list, Call&& call) {
    std::uint32_t count = 0;
    (void)call(&count, static_cast<T*>(nullptr));
    list.resize(count);
    // An empty vector's data() may be null, which would turn the fill call
    // into a second count query: after a failed count query its success
    // would pass for an empty list. With room for nothing it stays a fill
    // call, answered with VK_INCOMPLETE when there are records.
    T none{};
    const VkResult result = call(&count, list.empty() ? &none : list.data());
    list.resize(count < list.size() ? count : list.size());
    return result;
}

struct InstanceLayerProperties {
    util::string::VkSmallString layer_name;
    util::fmt::VkVersion spec_version;
    util::fmt::VkVersion implementation_version;
    util::string::VkSmallString description;

    // Fails when the name or the description is not UTF-8.
    [[nodiscard]] static std::expected<InstanceLayerProperties, util::string::Utf8Error> from(
        const VkLayerProperties& properties);
};

struct InstanceExtensionProperties {
    util::string::VkSmallString extension_name;
    // The extension's revision number, shown as a version (25 is v0.0.25).
    util::fmt::VkVersion spec_version;

    [[nodiscard]] static std::expected<InstanceExtensionProperties, util::string::Utf8Error> from(
        const VkExtensionProperties& properties);
};

}  // namespace brindok_core::entry::enumerate

// "VK_LAYER_X v1.2.135 (impl. v0.0.1): Example"; debug: the record.
template <>
struct fmt::formatter<brindok_core::entry::enumerate::InstanceLayerProperties>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::entry::enumerate::InstanceLayerProperties& layer,
        fmt::format_context& ctx) const;
};

// "VK_KHR_surface v0.0.25"; debug: the record.
template <>
struct fmt::formatter<brindok_core::entry::enumerate::InstanceExtensionProperties>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::entry::enumerate::InstanceExtensionProperties& extension,
        fmt::format_context& ctx) const;
};
