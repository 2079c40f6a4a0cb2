// Host access to device memory. The caller never holds a mapped pointer of
// its own: `DeviceMemoryAllocation::map_memory_with` lends a callable a
// `DeviceMemoryMappingAccess` for the length of one call, and the callable's
// result says whether the mapping stays for the next call.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/util/align.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/unique_function.hpp"

namespace brindok_core::memory::device {

// The owner of the logical device that allocations, mappings and allocators
// keep: inside this namespace `device` names the namespace itself.
using SharedDevice = util::Shared<brindok_core::device::Device>;

}  // namespace brindok_core::memory::device

namespace brindok_core::memory::device::mapped {

BRINDOK_ERROR_ENUM(MapError, BRINDOK_ERROR_CODES_OF(vkMapMemory));

BRINDOK_ERROR_ENUM(FlushError, BRINDOK_ERROR_CODES_OF(vkFlushMappedMemoryRanges, vkInvalidateMappedMemoryRanges));

// The host range a mapping gives: its pointer and length in bytes.
using MappedBytes = std::span<std::byte>;

// An allocator's way of mapping: device, memory, offset, size → the range.
using MapImpl = util::UniqueFunction<std::expected<MappedBytes, MapError>(
    const SharedDevice& device, VkDeviceMemory memory, std::uint64_t offset, std::uint64_t size)>;
// And of unmapping: device, memory, offset, size, the mapped pointer and length.
using UnmapImpl = util::UniqueFunction<void(
    const SharedDevice& device, VkDeviceMemory memory, std::uint64_t offset, std::uint64_t size,
    std::byte* mapped, std::size_t mapped_length)>;

// What a callable given to `map_memory_with` asks for afterwards: keep the
// memory mapped for the next call, or unmap it now.
enum class MappingAccessResult : std::uint8_t { Continue, Unmap };

// How `write_slice` spaces elements.
class SliceWriteStride {
public:
    enum class Kind : std::uint8_t { Implicit, Align, Stride };

    constexpr SliceWriteStride() noexcept = default;
    // The element's own size: the elements are written back to back.
    static constexpr SliceWriteStride Implicit() noexcept { return {}; }
    // The element size rounded up with `align_up`, whatever `alignment` is
    // (0 gives a stride of 0, which stops the write).
    static constexpr SliceWriteStride Align(std::uint64_t alignment) noexcept {
        return SliceWriteStride(Kind::Align, alignment);
    }
    // `stride` bytes, never less than the element size.
    static constexpr SliceWriteStride Stride(std::uint64_t stride) noexcept {
        return SliceWriteStride(Kind::Stride, stride);
    }

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr std::uint64_t bytes() const noexcept { return bytes_; }

    constexpr std::uint64_t stride_for(std::uint64_t element_size) const noexcept {
        switch (kind_) {
            case Kind::Implicit: return element_size;
            case Kind::Align: return util::align_up(element_size, bytes_);
            case Kind::Stride: return std::max(bytes_, element_size);
        }
        return element_size;
    }

    friend constexpr bool operator==(SliceWriteStride, SliceWriteStride) noexcept = default;

private:
    constexpr SliceWriteStride(Kind kind, std::uint64_t bytes) noexcept
        : kind_(kind), bytes_(bytes) {}

    Kind kind_ = Kind::Implicit;
    std::uint64_t bytes_ = 0;
};

namespace detail {

[[noreturn]] void stop_zero_stride();

// Debug renderings of an owned callable ("<callable>") and of a mapped range
// ("MappedBytes { ptr: 0x…, len: 128 }").
struct CallableFormat {};
struct BytesFormat {
    const void* ptr;
    std::size_t len;
};

// How many elements of `element_size` bytes, `stride` apart, fit into
// `available` bytes. An element counts when a whole stride fits; a stride
// below the element size (only a wrapped-around `Align` gives one) also
// needs the element's own bytes to fit, so that nothing lands past the end.
constexpr std::uint64_t fitting_elements(std::uint64_t available, std::uint64_t element_size,
                                         std::uint64_t stride) noexcept {
    std::uint64_t count = available / stride;
    if (stride < element_size) {
        count = available < element_size ? 0 : std::min(count, (available - element_size) / stride + 1);
    }
    return count;
}

}  // namespace detail

// A contiguous list of plain-copyable elements.
template <class R>
concept WritableSlice = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                        std::is_trivially_copyable_v<std::ranges::range_value_t<R>>;

// Copies the elements of `data` into `bytes`, starting `offset` bytes in and
// `stride` apart. Elements that do not fit are left out without an error;
// the bytes between strided elements are left as they are. Equal stride and
// element size make it one contiguous copy.
template <WritableSlice R>
void write_slice(MappedBytes bytes, const R& data, std::uint64_t offset,
                 SliceWriteStride stride = {}) {
    using T = std::ranges::range_value_t<R>;
    constexpr std::uint64_t element_size = sizeof(T);
    const std::uint64_t step = stride.stride_for(element_size);
    if (step == 0) [[unlikely]] {
        detail::stop_zero_stride();
    }
    const std::uint64_t length = bytes.size();
    offset = std::min(offset, length);
    const std::uint64_t count = std::min<std::uint64_t>(
        std::ranges::size(data), detail::fitting_elements(length - offset, element_size, step));
    if (count == 0) return;

    const auto* source = reinterpret_cast<const std::byte*>(std::ranges::data(data));
    std::byte* target = bytes.data() + offset;
    if (step == element_size) {
        std::memcpy(target, source, count * element_size);
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(target + i * step, source + i * element_size, element_size);
    }
}

// The mapping state of one allocation, kept behind the allocation's Vutex:
// the mapped range while mapped, and the allocator's way to map and unmap.
// The range comes first and is held as a plain span (a null pointer while
// unmapped), so that the lock word and the range share the allocation's first
// cache line with what a frame's write and flush need.
class DeviceMemoryMapping {
public:
    DeviceMemoryMapping(MapImpl map_impl, UnmapImpl unmap_impl) noexcept
        : map_impl_(std::move(map_impl)), unmap_impl_(std::move(unmap_impl)) {}

    // A moved-from mapping is unmapped, so that only one owner unmaps.
    DeviceMemoryMapping(DeviceMemoryMapping&& other) noexcept
        : bytes_(std::exchange(other.bytes_, MappedBytes())),
          map_impl_(std::move(other.map_impl_)),
          unmap_impl_(std::move(other.unmap_impl_)) {}
    DeviceMemoryMapping& operator=(DeviceMemoryMapping&&) = delete;

    // Maps through the allocator and keeps the range (callers map only while
    // unmapped).
    [[nodiscard]] std::expected<void, MapError> map(const SharedDevice& device,
                                                    VkDeviceMemory memory, std::uint64_t offset,
                                                    std::uint64_t size);
    // Unmaps through the allocator if mapped; whether it was.
    bool unmap(const SharedDevice& device, VkDeviceMemory memory, std::uint64_t offset,
               std::uint64_t size);

    // The mapped range; none while unmapped.
    std::optional<MappedBytes> ptr() const noexcept {
        if (!is_mapped()) return std::nullopt;
        return bytes_;
    }
    bool is_mapped() const noexcept { return bytes_.data() != nullptr; }
    // The mapped range, only while mapped.
    MappedBytes mapped_bytes() const noexcept { return bytes_; }

private:
    MappedBytes bytes_;
    MapImpl map_impl_;
    UnmapImpl unmap_impl_;
};

// The mapped memory lent to a callable for one `map_memory_with` call.
class DeviceMemoryMappingAccess {
public:
    // Takes the device's handle and flush entry point from `device`.
    DeviceMemoryMappingAccess(MappedBytes bytes, const SharedDevice& device,
                              VkDeviceMemory memory, std::uint64_t bind_offset) noexcept;
    // With the device's handle and flush entry point already at hand, as an
    // allocation keeps them.
    DeviceMemoryMappingAccess(MappedBytes bytes, const SharedDevice& device, VkDevice device_handle,
                              PFN_vkFlushMappedMemoryRanges flush_mapped_memory_ranges,
                              VkDeviceMemory memory, std::uint64_t bind_offset) noexcept
        : bytes_(bytes),
          device_(device),
          device_handle_(device_handle),
          flush_mapped_memory_ranges_(flush_mapped_memory_ranges),
          memory_(memory),
          bind_offset_(bind_offset) {}
    DeviceMemoryMappingAccess(const DeviceMemoryMappingAccess&) = delete;
    DeviceMemoryMappingAccess& operator=(const DeviceMemoryMappingAccess&) = delete;

    MappedBytes bytes_mut() noexcept { return bytes_; }
    std::span<const std::byte> bytes() const noexcept { return bytes_; }
    const SharedDevice& device() const noexcept { return device_; }
    VkDeviceMemory memory() const noexcept { return memory_; }
    std::uint64_t bind_offset() const noexcept { return bind_offset_; }
    std::uint64_t size() const noexcept { return bytes_.size(); }

    // See `mapped::write_slice`.
    template <WritableSlice R>
    void write_slice(const R& data, std::uint64_t offset, SliceWriteStride stride = {}) {
        mapped::write_slice(bytes_, data, offset, stride);
    }

    // One vkFlushMappedMemoryRanges / vkInvalidateMappedMemoryRanges over
    // the mapped range (bind offset, length of the range), not rounded to the
    // device's non-coherent atom size. The flush is inline and reads only the
    // access itself: a frame's uniform write flushes every frame.
    [[nodiscard]] std::expected<void, FlushError> flush() const;
    [[nodiscard]] std::expected<void, FlushError> invalidate() const;

private:
    VkMappedMemoryRange range() const noexcept {
        return VkMappedMemoryRange{
            .sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE,
            .pNext = nullptr,
            .memory = memory_,
            .offset = bind_offset_,
            .size = bytes_.size(),
        };
    }

    MappedBytes bytes_;
    const SharedDevice& device_;
    VkDevice device_handle_;
    PFN_vkFlushMappedMemoryRanges flush_mapped_memory_ranges_;
    VkDeviceMemory memory_;
    std::uint64_t bind_offset_;
};

}  // namespace brindok_core::memory::device::mapped

template <>
struct fmt::formatter<brindok_core::memory::device::mapped::detail::CallableFormat>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::memory::device::mapped::detail::CallableFormat,
                fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::memory::device::mapped::detail::BytesFormat>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::memory::device::mapped::detail::BytesFormat bytes,
                fmt::format_context& ctx) const;
};

// "Continue" / "Unmap"
template <>
struct fmt::formatter<brindok_core::memory::device::mapped::MappingAccessResult>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::memory::device::mapped::MappingAccessResult result,
                fmt::format_context& ctx) const;
};

// "Implicit", "Align(16)", "Stride(32)"
template <>
struct fmt::formatter<brindok_core::memory::device::mapped::SliceWriteStride>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::memory::device::mapped::SliceWriteStride stride,
                                         fmt::format_context& ctx) const;
};

// "DeviceMemoryMapping { ptr: Some(MappedBytes { ptr: 0x…, len: 128 }), map_impl: <callable>, unmap_impl: <callable> }"
template <>
struct fmt::formatter<brindok_core::memory::device::mapped::DeviceMemoryMapping>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::memory::device::mapped::DeviceMemoryMapping& mapping,
        fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::memory::device::mapped::DeviceMemoryMappingAccess>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::memory::device::mapped::DeviceMemoryMappingAccess& access,
        fmt::format_context& ctx) const;
};

namespace brindok_core::memory::device::mapped {

inline DeviceMemoryMappingAccess::DeviceMemoryMappingAccess(MappedBytes bytes, const SharedDevice& device,
                                                            VkDeviceMemory memory,
                                                            std::uint64_t bind_offset) noexcept
    : DeviceMemoryMappingAccess(bytes, device, device->handle(), device->table().vkFlushMappedMemoryRanges,
                                memory, bind_offset) {}

inline std::expected<void, FlushError> DeviceMemoryMappingAccess::flush() const {
    const VkMappedMemoryRange mapped = range();
    const VkResult result = flush_mapped_memory_ranges_(device_handle_, 1, &mapped);
    if (result != VK_SUCCESS) [[unlikely]] return std::unexpected(FlushError::from(result));
    return {};
}

inline std::expected<void, FlushError> DeviceMemoryMappingAccess::invalidate() const {
    const brindok_core::device::Device& device = *device_;
    const VkMappedMemoryRange mapped = range();
    const VkResult result = device.table().vkInvalidateMappedMemoryRanges(device.handle(), 1, &mapped);
    if (result != VK_SUCCESS) [[unlikely]] return std::unexpected(FlushError::from(result));
    return {};
}

}  // namespace brindok_core::memory::device::mapped
