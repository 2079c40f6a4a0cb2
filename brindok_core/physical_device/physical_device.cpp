/*
 * Puts each question about a physical device to the driver through the instance's function table
 * and returns the raw Vulkan record or the library's converted one. Nothing is cached, so every
 * query reaches the driver again. Failed Vulkan results come back as unexpected values, while a
 * device name that is not UTF-8 or a missing queue family stops the program. The instance's
 * listing at the end makes the PhysicalDevice values, each with its own share of the instance.
 */
#include "brindok_core/physical_device/physical_device.hpp"

#include <algorithm>
#include <cstring>

#include "brindok_core/util/count_then_fill.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok_core::physical_device {

namespace {

// The device's own extensions (no layer's), as the driver reports them.
auto raw_extensions(const dispatch::InstanceTable& table, VkPhysicalDevice physical_device) {
    // One callable serves both steps: with null `data` Vulkan only writes the count, with storage
    // it fills in at most `count` records.
    return util::count_then_fill<VkExtensionProperties>(
        [&](std::uint32_t* count, VkExtensionProperties* data) {
            return table.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, count, data);
        });
}

}  // namespace

enumerate::PhysicalDeviceProperties PhysicalDevice::properties() const {
    VkPhysicalDeviceProperties raw{};
    table().vkGetPhysicalDeviceProperties(physical_device_, &raw);
    auto properties = enumerate::PhysicalDeviceProperties::from(raw);
    // `fatal` ends the program, so the dereference below is reached only with a value.
    if (!properties) {
        platform::fatal("the physical device's name is not UTF-8",
                        properties.error());
    }
    return *properties;
}

VkPhysicalDeviceFeatures PhysicalDevice::features() const {
    VkPhysicalDeviceFeatures features{};
    table().vkGetPhysicalDeviceFeatures(physical_device_, &features);
    return features;
}

util::fmt::VkVersion PhysicalDevice::api_version() const {
    VkPhysicalDeviceProperties raw{};
    table().vkGetPhysicalDeviceProperties(physical_device_, &raw);
    // A 1.3 device under a 1.1 instance is used at 1.1, and a 1.0 device under a 1.3 instance at
    // 1.0. Version choices go by this result, not by the raw `apiVersion`.
    return std::min(util::fmt::VkVersion(raw.apiVersion), instance_->api_version());
}

features::DeviceFeatures PhysicalDevice::supported_features() const {
    using util::fmt::VkVersion;
    features::DeviceFeatures supported;
    const VkVersion version = api_version();
    // vkGetPhysicalDeviceFeatures2 is core only from Vulkan 1.1, so a 1.0 device gets the older
    // query and its version records stay false.
    if (version < VkVersion::create(1, 1, 0)) {
        supported.core = features();
        return supported;
    }
    VkPhysicalDeviceFeatures2 query{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                    .pNext = nullptr, .features = {}};
    // The chain grows with the version: at 1.1 it is empty and only the core features are
    // answered, at 1.2 it is vulkan11 then vulkan12, at 1.3 vulkan13 follows. A structure newer
    // than the version in use must not be chained.
    if (version >= VkVersion::create(1, 2, 0)) {
        query.pNext = &supported.vulkan11;
        supported.vulkan11.pNext = &supported.vulkan12;
        if (version >= VkVersion::create(1, 3, 0)) supported.vulkan12.pNext = &supported.vulkan13;
    }
    // The driver writes straight into the chained members of `supported`; the core features land
    // in `query` and are copied over afterwards.
    table().vkGetPhysicalDeviceFeatures2(physical_device_, &query);
    supported.core = query.features;
    // The links point into this local object. Left in place they would dangle in a copy that
    // outlives it, and they would break the rule that `pNext` is null in a DeviceFeatures.
    supported.vulkan11.pNext = nullptr;
    supported.vulkan12.pNext = nullptr;
    supported.vulkan13.pNext = nullptr;
    return supported;
}

enumerate::PhysicalDeviceMemoryProperties PhysicalDevice::memory_properties() const {
    VkPhysicalDeviceMemoryProperties raw{};
    table().vkGetPhysicalDeviceMemoryProperties(physical_device_, &raw);
    return enumerate::PhysicalDeviceMemoryProperties::from(raw);
}

std::uint32_t PhysicalDevice::queue_family_count() const {
    // With a null array the call only writes the number of families.
    std::uint32_t count = 0;
    table().vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, &count, nullptr);
    if (count == 0) platform::fatal("the physical device reports no queue family");
    return count;
}

std::vector<VkQueueFamilyProperties> PhysicalDevice::queue_family_properties() const {
    // The query returns nothing, so neither call can fail.
    auto families = util::count_then_fill<VkQueueFamilyProperties>(
        [&](std::uint32_t* count, VkQueueFamilyProperties* data) {
            table().vkGetPhysicalDeviceQueueFamilyProperties(physical_device_, count, data);
            // The Vulkan function returns void, so a constant success gives the helper the result
            // it expects.
            return VK_SUCCESS;
        });
    // `*families` is not itself a local variable, so without the move the list would be copied.
    return std::move(*families);
}

// A format the device cannot use is no error here: its feature flags come back as zero, which the
// caller has to test.
VkFormatProperties PhysicalDevice::format_properties(VkFormat format) const {
    VkFormatProperties properties{};
    table().vkGetPhysicalDeviceFormatProperties(physical_device_, format, &properties);
    return properties;
}

std::expected<VkImageFormatProperties, enumerate::ImageFormatPropertiesError>
PhysicalDevice::image_format_properties(VkFormat format, VkImageType image_type,
                                        VkImageTiling tiling, VkImageUsageFlags usage,
                                        VkImageCreateFlags flags) const {
    VkImageFormatProperties properties{};
    const VkResult result = table().vkGetPhysicalDeviceImageFormatProperties(
        physical_device_, format, image_type, tiling, usage, flags, &properties);
    // Vulkan answers an unsupported combination with VK_ERROR_FORMAT_NOT_SUPPORTED, so this path
    // can be an ordinary answer and not just a failed call.
    if (result != VK_SUCCESS) {
        return std::unexpected(enumerate::ImageFormatPropertiesError::from(result));
    }
    return properties;
}

std::expected<entry::enumerate::ConvertedList<enumerate::DeviceExtensionProperties>,
              enumerate::EnumerateError>
PhysicalDevice::extensions_properties() const {
    const auto raw = raw_extensions(table(), physical_device_);
    if (!raw) return std::unexpected(enumerate::EnumerateError::from(raw.error()));
    entry::enumerate::ConvertedList<enumerate::DeviceExtensionProperties> extensions;
    extensions.reserve(raw->size());
    for (const VkExtensionProperties& extension : *raw) {
        // The conversion result is added without a check, so a name that is not UTF-8 does not end
        // the listing.
        extensions.push_back(enumerate::DeviceExtensionProperties::from(extension));
    }
    return extensions;
}

std::expected<std::vector<std::string>, enumerate::EnumerateError> PhysicalDevice::missing_extensions(
    std::span<const char* const> extensions) const {
    const auto offered = raw_extensions(table(), physical_device_);
    if (!offered) return std::unexpected(enumerate::EnumerateError::from(offered.error()));
    std::vector<std::string> missing;
    for (const char* name : extensions) {
        const bool found = std::ranges::any_of(*offered, [&](const VkExtensionProperties& extension) {
            // Compares the driver's bytes directly, without a UTF-8 conversion, and the bound
            // keeps the read inside the fixed name array. Names must match in full:
            // "VK_KHR_swapchain" and "VK_KHR_swapchain_mutable_format" differ at the seventeenth
            // character, where one ends.
            return std::strncmp(extension.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE) == 0;
        });
        // The name is copied, so the result does not depend on the caller's strings. A missing
        // name that was asked for twice is listed twice.
        if (!found) missing.emplace_back(name);
    }
    return missing;
}

}  // namespace brindok_core::physical_device

namespace brindok_core::instance {

// The instance's listing makes physical devices, so it is defined with them,
// above the instance.
std::expected<std::vector<physical_device::PhysicalDevice>, error::PhysicalDeviceEnumerationError>
Instance::physical_devices(const util::Shared<Instance>& instance) {
    const auto handles =
        util::count_then_fill<VkPhysicalDevice>([&](std::uint32_t* count, VkPhysicalDevice* data) {
            return instance->table_.vkEnumeratePhysicalDevices(instance->instance_, count, data);
        });
    if (!handles) return std::unexpected(error::PhysicalDeviceEnumerationError::from(handles.error()));
    std::vector<physical_device::PhysicalDevice> devices;
    devices.reserve(handles->size());
    for (VkPhysicalDevice handle : *handles) {
        // Each device takes its own share of the instance, so the instance outlives the caller's
        // reference for as long as a device is kept.
        devices.push_back(physical_device::PhysicalDevice::from_existing(instance, handle));
    }
    return devices;
}

}  // namespace brindok_core::instance

fmt::format_context::iterator fmt::formatter<brindok_core::physical_device::PhysicalDevice>::format(
    const brindok_core::physical_device::PhysicalDevice& device, fmt::format_context& ctx) const {
    // Only the handle is printed; the instance is left out.
    return brindok_core::util::fmt::debug_record(ctx.out(), "PhysicalDevice")
        .field("physical_device", device.handle())
        .finish();
}
