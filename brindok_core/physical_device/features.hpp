// `DeviceFeatures`: the features of a device in one record, the core 1.0
// features and those of Vulkan 1.1, 1.2 and 1.3. A device is created with
// one (`Device::create`), and a physical device answers in the same form
// which of them it supports (`PhysicalDevice::supported_features`).
#pragma once

#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::physical_device::features {

namespace detail {
// A zeroed record of that structure type.
template <class Record>
constexpr Record zeroed(VkStructureType type) noexcept {
    Record record{};
    record.sType = type;
    return record;
}
}  // namespace detail

// The three versions' records always carry their structure type; their
// `pNext` stays null here: the library chains them itself where a call
// takes them.
struct DeviceFeatures {
    VkPhysicalDeviceFeatures core{};
    VkPhysicalDeviceVulkan11Features vulkan11 = detail::zeroed<VkPhysicalDeviceVulkan11Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
    VkPhysicalDeviceVulkan12Features vulkan12 = detail::zeroed<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    VkPhysicalDeviceVulkan13Features vulkan13 = detail::zeroed<VkPhysicalDeviceVulkan13Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);

    // Nothing enabled.
    constexpr DeviceFeatures() noexcept = default;
    // Only core features: what a device of Vulkan 1.0 takes.
    constexpr DeviceFeatures(const VkPhysicalDeviceFeatures& core_features) noexcept
        : core(core_features) {}

    // Whether any feature of that version's record is enabled.
    bool any_vulkan11() const noexcept;
    bool any_vulkan12() const noexcept;
    bool any_vulkan13() const noexcept;

    // The features enabled here that `supported` does not have, named like
    // "VkPhysicalDeviceVulkan13Features::dynamicRendering", in record and
    // member order; empty when all of them are supported.
    std::vector<std::string> missing_from(const DeviceFeatures& supported) const;
};

namespace detail {

// One feature of a record: its member name and the member. The lists are
// generated from the registry (generated/device_features.cpp).
template <class Record>
struct FeatureMember {
    const char* name;
    VkBool32 Record::*member;
};
std::span<const FeatureMember<VkPhysicalDeviceFeatures>> members(const VkPhysicalDeviceFeatures*) noexcept;
std::span<const FeatureMember<VkPhysicalDeviceVulkan11Features>> members(
    const VkPhysicalDeviceVulkan11Features*) noexcept;
std::span<const FeatureMember<VkPhysicalDeviceVulkan12Features>> members(
    const VkPhysicalDeviceVulkan12Features*) noexcept;
std::span<const FeatureMember<VkPhysicalDeviceVulkan13Features>> members(
    const VkPhysicalDeviceVulkan13Features*) noexcept;

}  // namespace detail
}  // namespace brindok_core::physical_device::features

// Debug: "DeviceFeatures { core: [samplerAnisotropy], vulkan13: [dynamicRendering] }",
// the enabled features of each record that has any ("DeviceFeatures" for none).
template <>
struct fmt::formatter<brindok_core::physical_device::features::DeviceFeatures>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::physical_device::features::DeviceFeatures& features,
        fmt::format_context& ctx) const;
};
