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

// Listing instance layers and extensions, and asking the loader's version.
// A layer that is not there can only be named for its extensions; the
// library always asks for the loader's own (a null layer name).
BRINDOK_ERROR_ENUM(EnumerateError, BRINDOK_ERROR_CODES_OF(vkEnumerateInstanceLayerProperties, vkEnumerateInstanceExtensionProperties,
                                             vkEnumerateInstanceVersion));

// A listing whose records were converted one by one: a record whose text is
// not UTF-8 is an error in its own place, the others stay usable.
template <class T>
using ConvertedList = std::vector<std::expected<T, util::string::Utf8Error>>;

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
