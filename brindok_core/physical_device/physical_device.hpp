// `PhysicalDevice`: one VkPhysicalDevice of an instance and the queries that
// device selection and resource creation ask of it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/entry/enumerate.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/enumerate.hpp"
#include "brindok_core/physical_device/features.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::physical_device {

// A plain value, copied freely: each copy is an owner of the instance. Not
// externally synchronised, so queries lock nothing.
class PhysicalDevice : public util::handle::HandleBase<PhysicalDevice> {
public:
    // `physical_device` must belong to `instance`; no Vulkan call is made.
    static PhysicalDevice from_existing(util::Shared<instance::Instance> instance,
                                        VkPhysicalDevice physical_device) noexcept {
        return PhysicalDevice(std::move(instance), physical_device);
    }

    VkPhysicalDevice handle() const noexcept { return physical_device_; }
    const util::Shared<instance::Instance>& instance() const noexcept { return instance_; }

    enumerate::PhysicalDeviceProperties properties() const;
    VkPhysicalDeviceFeatures features() const;
    // The version the device is used at: its own API version, at most the
    // instance's.
    util::fmt::VkVersion api_version() const;
    // Every feature the device supports at that version, in the form a
    // device is created with. The records of versions above it stay all
    // false (at v1.1 the 1.1 record too: it is a 1.2 structure).
    features::DeviceFeatures supported_features() const;
    enumerate::PhysicalDeviceMemoryProperties memory_properties() const;
    // Never 0: a device without queue families stops the program.
    std::uint32_t queue_family_count() const;
    // Position in the list = queue family index.
    std::vector<VkQueueFamilyProperties> queue_family_properties() const;
    VkFormatProperties format_properties(VkFormat format) const;
    [[nodiscard]] std::expected<VkImageFormatProperties, enumerate::ImageFormatPropertiesError>
    image_format_properties(VkFormat format, VkImageType image_type, VkImageTiling tiling,
                            VkImageUsageFlags usage, VkImageCreateFlags flags) const;
    // The implementation's and the implicitly enabled layers' extensions.
    [[nodiscard]] std::expected<entry::enumerate::ConvertedList<enumerate::DeviceExtensionProperties>,
                                enumerate::EnumerateError>
    extensions_properties() const;
    // The names among `extensions` that the device does not offer, in their
    // order; empty when it offers them all.
    [[nodiscard]] std::expected<std::vector<std::string>, enumerate::EnumerateError> missing_extensions(
        std::span<const char* const> extensions) const;

private:
    PhysicalDevice(util::Shared<instance::Instance> instance, VkPhysicalDevice physical_device) noexcept
        : instance_(std::move(instance)), physical_device_(physical_device) {}

    const dispatch::InstanceTable& table() const noexcept { return instance_->table(); }

    util::Shared<instance::Instance> instance_;
    VkPhysicalDevice physical_device_;
};

}  // namespace brindok_core::physical_device

template <>
struct fmt::formatter<brindok_core::physical_device::PhysicalDevice>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::physical_device::PhysicalDevice& device,
                fmt::format_context& ctx) const;
};
