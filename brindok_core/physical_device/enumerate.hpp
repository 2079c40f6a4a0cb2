// The library's records of physical device answers that need conversion,
// and the errors of the device-level queries.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/string.hpp"

namespace brindok_core::physical_device::enumerate {

// Listing device extensions. A layer that is not there can only be named
// for its extensions; the library always asks for the device's own.
BRINDOK_ERROR_ENUM(EnumerateError, BRINDOK_ERROR_CODES_OF(vkEnumerateDeviceExtensionProperties));

BRINDOK_ERROR_ENUM(ImageFormatPropertiesError, BRINDOK_ERROR_CODES_OF(vkGetPhysicalDeviceImageFormatProperties));

// Up to `Capacity` values stored inline, for Vulkan's counted fixed arrays.
template <class T, std::size_t Capacity>
class FixedList {
public:
    constexpr FixedList() = default;
    // The first `count` values of `values`, at most `Capacity`.
    constexpr FixedList(const T (&values)[Capacity], std::size_t count) noexcept
        : size_(std::min(count, Capacity)) {
        std::copy(values, values + Capacity, items_.begin());
    }

    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }
    constexpr const T& operator[](std::size_t i) const noexcept { return items_[i]; }
    constexpr const T* begin() const noexcept { return items_.data(); }
    constexpr const T* end() const noexcept { return items_.data() + size_; }
    constexpr std::span<const T> as_span() const noexcept { return {items_.data(), size_}; }

private:
    std::array<T, Capacity> items_{};
    std::size_t size_ = 0;
};

struct PhysicalDeviceProperties {
    util::fmt::VkVersion api_version;
    util::fmt::VkVersion driver_version;
    std::uint32_t vendor_id;
    std::uint32_t device_id;
    VkPhysicalDeviceType device_type;
    util::string::VkSmallString device_name;
    std::array<std::uint8_t, VK_UUID_SIZE> pipeline_cache_uuid;
    VkPhysicalDeviceLimits limits;
    VkPhysicalDeviceSparseProperties sparse_properties;

    // Fails only when the device name is not UTF-8.
    [[nodiscard]] static std::expected<PhysicalDeviceProperties, util::string::Utf8Error> from(
        const VkPhysicalDeviceProperties& properties);
};

struct PhysicalDeviceMemoryProperties {
    FixedList<VkMemoryType, VK_MAX_MEMORY_TYPES> memory_types;
    FixedList<VkMemoryHeap, VK_MAX_MEMORY_HEAPS> memory_heaps;

    // The lengths are the low bytes of the counts, never more than the
    // arrays hold.
    static PhysicalDeviceMemoryProperties from(const VkPhysicalDeviceMemoryProperties& properties) noexcept;
};

struct DeviceExtensionProperties {
    util::string::VkSmallString extension_name;
    // The extension's revision number, shown as a version (70 is v0.0.70).
    util::fmt::VkVersion spec_version;

    [[nodiscard]] static std::expected<DeviceExtensionProperties, util::string::Utf8Error> from(
        const VkExtensionProperties& properties);
};

}  // namespace brindok_core::physical_device::enumerate

// Debug renderings of the Vulkan records these hold, field by field under
// Vulkan's names. The device type renders as its enumerant name.
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceType>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkPhysicalDeviceType> vk,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceLimits>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        brindok_core::util::fmt::VkValue<VkPhysicalDeviceLimits> vk,
        fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkPhysicalDeviceSparseProperties>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        brindok_core::util::fmt::VkValue<VkPhysicalDeviceSparseProperties> vk,
        fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkMemoryType>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkMemoryType> vk,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkMemoryHeap>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkMemoryHeap> vk,
                                         fmt::format_context& ctx) const;
};

template <class T, std::size_t Capacity>
struct fmt::formatter<brindok_core::physical_device::enumerate::FixedList<T, Capacity>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const brindok_core::physical_device::enumerate::FixedList<T, Capacity>& list,
                fmt::format_context& ctx) const {
        return brindok_core::util::fmt::write_debug(ctx.out(), list.as_span());
    }
};

template <>
struct fmt::formatter<brindok_core::physical_device::enumerate::PhysicalDeviceProperties>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::physical_device::enumerate::PhysicalDeviceProperties& properties,
        fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::physical_device::enumerate::PhysicalDeviceMemoryProperties>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::physical_device::enumerate::PhysicalDeviceMemoryProperties& properties,
                fmt::format_context& ctx) const;
};

// "VK_KHR_swapchain v0.0.70"; debug: the record.
template <>
struct fmt::formatter<brindok_core::physical_device::enumerate::DeviceExtensionProperties>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::physical_device::enumerate::DeviceExtensionProperties& extension,
                fmt::format_context& ctx) const;
};
