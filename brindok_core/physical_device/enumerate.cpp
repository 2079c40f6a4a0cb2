/*
 * Converts the property structs that Vulkan fills in into the program's own types, and renders
 * those types and several raw Vulkan structs as text. The conversions that carry a name check it
 * first and return a `Utf8Error` instead of a partly filled value; the memory properties hold no
 * text and cannot fail. The formatters build on one another: a record hands each field to that
 * field's own formatter, so the small ones for types, heaps and identifiers decide how the larger
 * records read.
 */
#include "brindok_core/physical_device/enumerate.hpp"

#include <algorithm>

#include "brindok_core/generated/vk_members.hpp"

namespace brindok_core::physical_device::enumerate {

using util::fmt::VkVersion;
using util::string::Utf8Error;
using util::string::VkSmallString;

// The device name is the only part that can be rejected; the remaining members are copied or
// converted without a check.
std::expected<PhysicalDeviceProperties, Utf8Error> PhysicalDeviceProperties::from(
    const VkPhysicalDeviceProperties& properties) {
    auto device_name = VkSmallString::from(properties.deviceName);
    if (!device_name) return std::unexpected(device_name.error());
    // The UUID starts out empty because a C array cannot initialise the member directly; the copy
    // below fills it.
    PhysicalDeviceProperties converted{
        .api_version = VkVersion::from(properties.apiVersion),
        .driver_version = VkVersion::from(properties.driverVersion),
        .vendor_id = properties.vendorID,
        .device_id = properties.deviceID,
        .device_type = properties.deviceType,
        .device_name = *device_name,
        .pipeline_cache_uuid = {},
        .limits = properties.limits,
        .sparse_properties = properties.sparseProperties,
    };
    std::copy(std::begin(properties.pipelineCacheUUID), std::end(properties.pipelineCacheUUID),
              converted.pipeline_cache_uuid.begin());
    return converted;
}

PhysicalDeviceMemoryProperties PhysicalDeviceMemoryProperties::from(
    const VkPhysicalDeviceMemoryProperties& properties) noexcept {
    // Each list is built from the fixed-size Vulkan array and the count of entries in use, so
    // unused slots stay out. The mask keeps the low 8 bits of the count, which changes nothing for
    // valid input: Vulkan allows at most 32 types and 16 heaps, and 11 & 0xff is still 11.
    return {
        .memory_types = {properties.memoryTypes, properties.memoryTypeCount & 0xffu},
        .memory_heaps = {properties.memoryHeaps, properties.memoryHeapCount & 0xffu},
    };
}

std::expected<DeviceExtensionProperties, Utf8Error> DeviceExtensionProperties::from(
    const VkExtensionProperties& properties) {
    // The name is a fixed-size char array in the Vulkan struct. It is converted before the result
    // is built, so a bad name ends the call with its error and no extension is returned.
    auto extension_name = VkSmallString::from(properties.extensionName);
    if (!extension_name) return std::unexpected(extension_name.error());
    return DeviceExtensionProperties{*extension_name, VkVersion::from(properties.specVersion)};
}

namespace {

// An identifier shown as "0x10de".
struct HexU32 {
    // Wrapping the number in a type of its own lets a record field select hexadecimal, while a
    // bare `std::uint32_t` would get the ordinary integer formatting.
    std::uint32_t value;
};

}  // namespace

}  // namespace brindok_core::physical_device::enumerate

// The specialisation has to stand outside the program's namespace, and ahead of the
// `PhysicalDeviceProperties` formatter that uses it: its `format` returns `auto`, so the body must
// be seen before the first call. Digits are lower case and not padded, so 2 gives "0x2".
template <>
struct fmt::formatter<brindok_core::physical_device::enumerate::HexU32>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(brindok_core::physical_device::enumerate::HexU32 hex, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "0x{:x}", hex.value);
    }
};

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceType>>::format(
    brindok_core::util::fmt::VkValue<VkPhysicalDeviceType> vk, fmt::format_context& ctx) const {
    VkPhysicalDeviceType type = vk.value;
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: return fmt::format_to(ctx.out(), "VK_PHYSICAL_DEVICE_TYPE_OTHER");
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return fmt::format_to(ctx.out(), "VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU");
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return fmt::format_to(ctx.out(), "VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU");
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return fmt::format_to(ctx.out(), "VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU");
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return fmt::format_to(ctx.out(), "VK_PHYSICAL_DEVICE_TYPE_CPU");
        // A value outside the known enumerators is printed as its number, for example "7", so a
        // device type added by a newer driver still shows up. The cast gives fmt a plain integer
        // in place of the enum.
        default: return fmt::format_to(ctx.out(), "{}", static_cast<std::int32_t>(type));
    }
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceLimits>>::format(
    brindok_core::util::fmt::VkValue<VkPhysicalDeviceLimits> vk, fmt::format_context& ctx) const {
    const VkPhysicalDeviceLimits& value = vk.value;
    // Every member in registry order, arrays as lists.
    auto record = brindok_core::util::fmt::debug_record(ctx.out(), "VkPhysicalDeviceLimits");
// `#member` turns the member's name into the field label, so `maxImageDimension1D` becomes
// `record.field("maxImageDimension1D", value.maxImageDimension1D);`. The semicolon belongs to the
// macro because the member list expands it repeatedly as whole statements.
#define BRINDOK_LIMITS_FIELD(member) record.field(#member, value.member);
    // The member list comes from the generated header, so the set and order of printed limits are
    // changed there and not here.
    BRINDOK_VK_MEMBERS_VkPhysicalDeviceLimits(BRINDOK_LIMITS_FIELD)
#undef BRINDOK_LIMITS_FIELD
    return record.finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceSparseProperties>>::format(
    brindok_core::util::fmt::VkValue<VkPhysicalDeviceSparseProperties> vk,
    fmt::format_context& ctx) const {
    const VkPhysicalDeviceSparseProperties& value = vk.value;
    // These members are `VkBool32`, an alias of a 32-bit unsigned integer, so the record receives
    // 0 or 1 and not a C++ `bool`.
    return brindok_core::util::fmt::debug_record(ctx.out(), "VkPhysicalDeviceSparseProperties")
        .field("residencyStandard2DBlockShape", value.residencyStandard2DBlockShape)
        .field("residencyStandard2DMultisampleBlockShape", value.residencyStandard2DMultisampleBlockShape)
        .field("residencyStandard3DBlockShape", value.residencyStandard3DBlockShape)
        .field("residencyAlignedMipSize", value.residencyAlignedMipSize)
        .field("residencyNonResidentStrict", value.residencyNonResidentStrict)
        .finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::physical_device::enumerate::PhysicalDeviceProperties>::format(
    const brindok_core::physical_device::enumerate::PhysicalDeviceProperties& properties,
    fmt::format_context& ctx) const {
    // Only the vendor and device identifiers are wrapped for hexadecimal, the form in which PCI
    // IDs are usually listed. The UUID goes through `format_uuid` so that it reads as one
    // identifier and not as a list of bytes.
    return brindok_core::util::fmt::debug_record(ctx.out(), "PhysicalDeviceProperties")
        .field("api_version", properties.api_version)
        .field("driver_version", properties.driver_version)
        .field("vendor_id", brindok_core::physical_device::enumerate::HexU32{properties.vendor_id})
        .field("device_id", brindok_core::physical_device::enumerate::HexU32{properties.device_id})
        .field("device_type", properties.device_type)
        .field("device_name", properties.device_name)
        .field("pipeline_cache_uuid", brindok_core::util::fmt::format_uuid(properties.pipeline_cache_uuid))
        .field("limits", properties.limits)
        .field("sparse_properties", properties.sparse_properties)
        .finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkMemoryType>>::format(
    brindok_core::util::fmt::VkValue<VkMemoryType> vk, fmt::format_context& ctx) const {
    const VkMemoryType& value = vk.value;
    // Doubled braces are fmt's escape for literal ones. Flags 0x7 on heap 0 give "VkMemoryType {
    // propertyFlags: 0x7, heapIndex: 0 }".
    return fmt::format_to(ctx.out(), "VkMemoryType {{ propertyFlags: 0x{:x}, heapIndex: {} }}",
                          value.propertyFlags, value.heapIndex);
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkMemoryHeap>>::format(
    brindok_core::util::fmt::VkValue<VkMemoryHeap> vk, fmt::format_context& ctx) const {
    const VkMemoryHeap& value = vk.value;
    // The size is in bytes and in decimal, without a unit: a 256 MiB heap shows 268435456.
    return fmt::format_to(ctx.out(), "VkMemoryHeap {{ size: {}, flags: 0x{:x} }}", value.size,
                          value.flags);
}

fmt::format_context::iterator fmt::formatter<brindok_core::physical_device::enumerate::PhysicalDeviceMemoryProperties>::format(
    const brindok_core::physical_device::enumerate::PhysicalDeviceMemoryProperties& properties, fmt::format_context& ctx) const {
    // Both lists hold only the entries counted during conversion, so the output has no empty
    // trailing slots.
    return brindok_core::util::fmt::debug_record(ctx.out(), "PhysicalDeviceMemoryProperties")
        .field("memory_types", properties.memory_types)
        .field("memory_heaps", properties.memory_heaps)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::physical_device::enumerate::DeviceExtensionProperties>::format(
    const brindok_core::physical_device::enumerate::DeviceExtensionProperties& extension, fmt::format_context& ctx) const {
    // `debug` is inherited from the formatter base and selects the record with field names;
    // otherwise the output is just the name, a space and the version.
    if (debug) {
        return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceExtensionProperties")
            .field("extension_name", extension.extension_name)
            .field("spec_version", extension.spec_version)
            .finish();
    }
    return fmt::format_to(ctx.out(), "{} {}", extension.extension_name, extension.spec_version);
}
