/*
 * Keeps track of whether a region is mapped, and prints the mapping types. `map` stores the range
 * its callable returns in `bytes_`, and `unmap` clears that range and passes it to the other
 * callable. Neither takes a lock: `DeviceMemoryAllocation` calls them while holding its own. The
 * formatters print addresses, lengths and settings, not the mapped contents.
 */
#include "brindok_core/memory/device/mapped.hpp"

#include "brindok_core/device/device.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok_core::memory::device::mapped {

namespace detail {

void stop_zero_stride() { platform::fatal("attempt to divide by zero"); }

}  // namespace detail

// Does not check for an existing mapping: a second call would overwrite `bytes_` and lose the
// first range without unmapping it. Callers test `is_mapped()` first, as `map_memory_with` does.
std::expected<void, MapError> DeviceMemoryMapping::map(const SharedDevice& device,
                                                       VkDeviceMemory memory,
                                                       std::uint64_t offset, std::uint64_t size) {
    auto bytes = map_impl_(device, memory, offset, size);
    // `bytes_` is not touched on failure, so the region stays unmapped and a later call may try
    // again.
    if (!bytes) return std::unexpected(bytes.error());
    bytes_ = *bytes;
    return {};
}

// A repeated call is harmless: the first clears the range and returns true, the next finds nothing
// mapped and returns false without running the callable.
bool DeviceMemoryMapping::unmap(const SharedDevice& device, VkDeviceMemory memory,
                                std::uint64_t offset, std::uint64_t size) {
    if (!is_mapped()) return false;
    // The range is cleared before the callable runs, so the state no longer offers a pointer that
    // is about to become invalid; the local copy keeps the address and length the callable needs.
    const MappedBytes bytes = std::exchange(bytes_, MappedBytes());
    unmap_impl_(device, memory, offset, size, bytes.data(), bytes.size());
    return true;
}

}  // namespace brindok_core::memory::device::mapped

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::mapped::SliceWriteStride>::format(
    brindok_core::memory::device::mapped::SliceWriteStride stride, fmt::format_context& ctx) const {
    using Kind = brindok_core::memory::device::mapped::SliceWriteStride::Kind;
    // `Implicit` prints without a number, while the other two show their byte count: an alignment
    // of 16 gives "Align(16)". `Stride` leaves the switch for the return below it, so the function
    // ends in a return whatever the kind.
    switch (stride.kind()) {
        case Kind::Implicit: return fmt::format_to(ctx.out(), "Implicit");
        case Kind::Align: return fmt::format_to(ctx.out(), "Align({})", stride.bytes());
        case Kind::Stride: break;
    }
    return fmt::format_to(ctx.out(), "Stride({})", stride.bytes());
}

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::mapped::DeviceMemoryMapping>::format(
    const brindok_core::memory::device::mapped::DeviceMemoryMapping& mapping,
    fmt::format_context& ctx) const {
    using brindok_core::memory::device::mapped::MappedBytes;
    using brindok_core::memory::device::mapped::detail::BytesFormat;
    using brindok_core::memory::device::mapped::detail::CallableFormat;
    return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceMemoryMapping")
        .field("ptr", mapping.ptr().transform([](MappedBytes bytes) {
            // Runs only when there is a range; an unmapped mapping keeps its empty optional, which
            // is printed as such.
            return BytesFormat{bytes.data(), bytes.size()};
        }))
        .field("map_impl", CallableFormat{})
        .field("unmap_impl", CallableFormat{})
        .finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::memory::device::mapped::DeviceMemoryMappingAccess>::format(
    const brindok_core::memory::device::mapped::DeviceMemoryMappingAccess& access,
    fmt::format_context& ctx) const {
    using brindok_core::memory::device::mapped::detail::BytesFormat;
    return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceMemoryMappingAccess")
        .field("bytes", BytesFormat{access.bytes().data(), access.bytes().size()})
        .field("device", access.device())
        .field("memory", access.memory())
        .field("bind_offset", access.bind_offset())
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::mapped::detail::CallableFormat>::format(
    brindok_core::memory::device::mapped::detail::CallableFormat, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "<callable>");
}

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::mapped::detail::BytesFormat>::format(
    brindok_core::memory::device::mapped::detail::BytesFormat bytes, fmt::format_context& ctx) const {
    // Doubled braces are fmt's escape for literal ones, so a range of 64 bytes ends in "len: 64
    // }".
    return fmt::format_to(ctx.out(), "MappedBytes {{ ptr: {}, len: {} }}", bytes.ptr, bytes.len);
}

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::mapped::MappingAccessResult>::format(
    brindok_core::memory::device::mapped::MappingAccessResult result, fmt::format_context& ctx) const {
    using brindok_core::memory::device::mapped::MappingAccessResult;
    // Only `Continue` is tested; the other result, `Unmap`, is what remains. A further enumerator
    // would print as "Unmap" until it is handled here.
    return fmt::format_to(ctx.out(), "{}",
                          result == MappingAccessResult::Continue ? "Continue" : "Unmap");
}
