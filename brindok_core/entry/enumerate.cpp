/*
 * Converts the loader's raw layer and extension records into checked values and renders them as
 * text. Each `from` validates the fixed-size character arrays as UTF-8 before it builds anything,
 * so a record is converted whole or gives a Utf8Error. Entry's listings call these once per raw
 * record and keep the failures in place. The formatters choose between a field-by-field record and
 * a one-line form by the debug flag.
 */
#include "brindok_core/entry/enumerate.hpp"

namespace brindok_core::entry::enumerate {

using util::fmt::VkVersion;
using util::string::Utf8Error;
using util::string::VkSmallString;

std::expected<InstanceLayerProperties, Utf8Error> InstanceLayerProperties::from(
    const VkLayerProperties& properties) {
    // The name is checked before the description, so when both are bad the error is the name's.
    auto layer_name = VkSmallString::from(properties.layerName);
    if (!layer_name) return std::unexpected(layer_name.error());
    auto description = VkSmallString::from(properties.description);
    if (!description) return std::unexpected(description.error());
    // Versions come packed as major << 22, minor << 12 and patch: 4202631 is 4194304 + 8192 + 135,
    // shown as v1.2.135.
    return InstanceLayerProperties{*layer_name, VkVersion::from(properties.specVersion),
                                   VkVersion::from(properties.implementationVersion),
                                   *description};
}

std::expected<InstanceExtensionProperties, Utf8Error> InstanceExtensionProperties::from(
    const VkExtensionProperties& properties) {
    auto extension_name = VkSmallString::from(properties.extensionName);
    if (!extension_name) return std::unexpected(extension_name.error());
    // Here specVersion is a plain revision count; below 4096 it falls wholly in the patch bits, so
    // 25 becomes v0.0.25.
    return InstanceExtensionProperties{*extension_name, VkVersion::from(properties.specVersion)};
}

}  // namespace brindok_core::entry::enumerate

fmt::format_context::iterator
fmt::formatter<brindok_core::entry::enumerate::InstanceLayerProperties>::format(
    const brindok_core::entry::enumerate::InstanceLayerProperties& layer,
    fmt::format_context& ctx) const {
    if (debug) {
        return brindok_core::util::fmt::debug_record(ctx.out(), "InstanceLayerProperties")
            .field("layer_name", layer.layer_name)
            .field("spec_version", layer.spec_version)
            .field("implementation_version", layer.implementation_version)
            .field("description", layer.description)
            .finish();
    }
    // The one-line form marks the implementation version with "impl." to set it apart from the
    // specification version before it.
    return fmt::format_to(ctx.out(), "{} {} (impl. {}): {}", layer.layer_name, layer.spec_version,
                          layer.implementation_version, layer.description);
}

fmt::format_context::iterator
fmt::formatter<brindok_core::entry::enumerate::InstanceExtensionProperties>::format(
    const brindok_core::entry::enumerate::InstanceExtensionProperties& extension,
    fmt::format_context& ctx) const {
    if (debug) {
        return brindok_core::util::fmt::debug_record(ctx.out(), "InstanceExtensionProperties")
            .field("extension_name", extension.extension_name)
            .field("spec_version", extension.spec_version)
            .finish();
    }
    return fmt::format_to(ctx.out(), "{} {}", extension.extension_name, extension.spec_version);
}
