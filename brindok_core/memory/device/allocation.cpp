/*
 * Builds, moves, unmaps and releases a region of device memory through callables handed over at
 * creation. A set `drop_impl_` marks the allocation that owns the memory: the move constructor
 * empties it in the source, and the destructor does its work only where it is set. The methods
 * that read or change the mapping state first take the lock of `mapping_`.
 */
#include "brindok_core/memory/device/allocation.hpp"

#include "brindok_core/device/device.hpp"

namespace brindok_core::memory::device {

DeviceMemoryAllocation DeviceMemoryAllocation::create(SharedDevice device, VkDeviceMemory memory,
                                                      std::uint64_t bind_offset,
                                                      std::uint64_t size,
                                                      mapped::MapImpl map_impl,
                                                      mapped::UnmapImpl unmap_impl,
                                                      DropImpl drop_impl) {
    return DeviceMemoryAllocation(std::move(device), memory, bind_offset, size,
                                  std::move(map_impl), std::move(unmap_impl),
                                  std::move(drop_impl));
}

// Members are initialised in the order the class declares them, `device_` first. The handle and
// the flush entry point are therefore read through `device_`: the parameter `device` has already
// been moved from.
DeviceMemoryAllocation::DeviceMemoryAllocation(SharedDevice device, VkDeviceMemory memory,
                                               std::uint64_t bind_offset, std::uint64_t size,
                                               mapped::MapImpl map_impl,
                                               mapped::UnmapImpl unmap_impl,
                                               DropImpl drop_impl) noexcept
    : device_(std::move(device)),
      memory_(memory),
      bind_offset_(bind_offset),
      device_handle_(device_->handle()),
      flush_mapped_memory_ranges_(device_->table().vkFlushMappedMemoryRanges),
      mapping_(mapped::DeviceMemoryMapping(std::move(map_impl), std::move(unmap_impl))),
      size_(size),
      drop_impl_(std::move(drop_impl)) {}

// The source's lock is held until its mapping state has been moved out. The handle named for the
// lock is this object's `memory_`, which by then holds the value; the source's is already null.
DeviceMemoryAllocation::DeviceMemoryAllocation(DeviceMemoryAllocation&& other) noexcept
    : device_(std::move(other.device_)),
      memory_(std::exchange(other.memory_, VK_NULL_HANDLE)),
      bind_offset_(other.bind_offset_),
      device_handle_(other.device_handle_),
      flush_mapped_memory_ranges_(other.flush_mapped_memory_ranges_),
      mapping_(std::move(*util::sync::inner::lock_or_stop(other.mapping_, util::fmt::format_handle(memory_)))),
      size_(other.size_),
      drop_impl_(std::move(other.drop_impl_)) {
    // The source's destructor tests this member, so it must be empty, or the same memory would be
    // released twice.
    other.drop_impl_ = nullptr;
}

DeviceMemoryAllocation::~DeviceMemoryAllocation() {
    if (!drop_impl_) return;
    {
        const auto guard = util::sync::inner::lock_or_stop(mapping_, util::fmt::format_handle(memory_));
        // Must come before the release, as the unmap callable still gets the memory handle. It
        // does nothing if the memory is not mapped.
        guard->unmap(device_, memory_, bind_offset_, size_);
        // Taken into a local, the callable and whatever it owns are destroyed at the end of this
        // block, while `device_` is still held.
        DropImpl drop = std::exchange(drop_impl_, nullptr);
        drop(device_, memory_, bind_offset_, size_);
    }
    // `device_` goes with the members, after the memory is released.
}

// The answer holds only while the lock does: another thread may map or unmap as soon as this
// returns.
bool DeviceMemoryAllocation::is_mapped() const {
    const auto guard = util::sync::inner::lock_or_stop(mapping_, util::fmt::format_handle(memory_));
    return guard->is_mapped();
}

bool DeviceMemoryAllocation::unmap() const {
    const auto guard = util::sync::inner::lock_or_stop(mapping_, util::fmt::format_handle(memory_));
    return guard->unmap(device_, memory_, bind_offset_, size_);
}

}  // namespace brindok_core::memory::device

fmt::format_context::iterator fmt::formatter<brindok_core::memory::device::DeviceMemoryAllocation>::format(
    const brindok_core::memory::device::DeviceMemoryAllocation& allocation,
    fmt::format_context& ctx) const {
    using brindok_core::memory::device::mapped::detail::CallableFormat;
    // A callable has no contents to print, so the field shows only whether one is set.
    std::optional<CallableFormat> drop_impl;
    if (allocation.has_drop_impl()) drop_impl = CallableFormat{};
    return brindok_core::util::fmt::debug_record(ctx.out(), "DeviceMemoryAllocation")
        .field("device", allocation.device())
        .field("memory", allocation.memory())
        .field("bind_offset", allocation.bind_offset())
        .field("size", allocation.size())
        .field("mapping", allocation.mapping())
        .field("drop_impl", drop_impl)
        .finish();
}
