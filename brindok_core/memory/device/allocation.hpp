// `DeviceMemoryAllocation`: one region of VkDeviceMemory with one resource
// bound to it. It never knows which allocator made it: the allocator hands
// it three owned callables (map, unmap, release) and the allocation calls
// them, so any allocator can build allocations and may go before them.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/memory/device/mapped.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/util/unique_function.hpp"

namespace brindok_core::memory::device {

// Releases the memory: device, memory, bind offset, size. Called once.
using DropImpl = util::UniqueFunction<void(const SharedDevice& device, VkDeviceMemory memory,
                                           std::uint64_t bind_offset, std::uint64_t size)>;

// A callable `map_memory_with` can lend the mapped memory to.
template <class F>
concept MappingAccessor = std::is_invocable_r_v<mapped::MappingAccessResult, F&,
                                                mapped::DeviceMemoryMappingAccess&>;

// The mapping state sits in a Vutex that every mapping operation holds for
// its whole length, so a mapping operation started from inside the callable
// of another stops with "vutex poisoned".
//
// Cache-line aligned, with everything a call on memory that stays mapped
// reads in the first line: the memory, its bind offset, the device's handle
// and flush entry point (copied from the device at creation), the lock word
// and the mapped range. A per-frame write and flush so touch one line of the
// allocation and none of the device.
class alignas(64) DeviceMemoryAllocation {
public:
    // Unmapped; `size` is not 0.
    [[nodiscard]] static DeviceMemoryAllocation create(SharedDevice device, VkDeviceMemory memory,
                                                       std::uint64_t bind_offset, std::uint64_t size,
                                                       mapped::MapImpl map_impl,
                                                       mapped::UnmapImpl unmap_impl,
                                                       DropImpl drop_impl);

    // Moving needs the source unlocked; the moved-from allocation releases
    // nothing.
    DeviceMemoryAllocation(DeviceMemoryAllocation&& other) noexcept;
    DeviceMemoryAllocation& operator=(DeviceMemoryAllocation&&) = delete;
    DeviceMemoryAllocation(const DeviceMemoryAllocation&) = delete;

    // Unmaps if mapped, then releases the memory; the device reference goes
    // last.
    ~DeviceMemoryAllocation();

    const SharedDevice& device() const noexcept { return device_; }
    VkDeviceMemory memory() const noexcept { return memory_; }
    VkDeviceMemory operator*() const noexcept { return memory_; }
    std::uint64_t bind_offset() const noexcept { return bind_offset_; }
    std::uint64_t size() const noexcept { return size_; }
    const util::sync::inner::Vutex<mapped::DeviceMemoryMapping>& mapping() const noexcept {
        return mapping_;
    }
    bool has_drop_impl() const noexcept { return static_cast<bool>(drop_impl_); }

    // Maps the whole allocation unless it is mapped already, calls `f` with
    // the mapped range and, if `f` says `Unmap`, unmaps it again. A failed map
    // returns its error without calling `f`. Nothing is flushed: `f` flushes
    // non-coherent memory itself. Costs one lock when the memory stays mapped.
    template <MappingAccessor F>
    [[nodiscard]] std::expected<void, mapped::MapError> map_memory_with(F&& f) const {
        const auto guard = util::sync::inner::lock_or_stop(mapping_, util::fmt::format_handle(memory_));
        mapped::DeviceMemoryMapping& mapping = *guard;
        if (!mapping.is_mapped()) [[unlikely]] {
            // A small callable that its call cannot change goes to the first
            // call's map by value, in registers: the caller then need not
            // build it in memory on the path of memory that stays mapped.
            using Callable = std::remove_cvref_t<F>;
            if constexpr (std::is_trivially_copyable_v<Callable> && sizeof(Callable) <= 2 * sizeof(void*) &&
                          MappingAccessor<const Callable>) {
                return map_then_access<const Callable>(mapping, Callable(f));
            } else {
                return map_then_access<F&>(mapping, f);
            }
        }
        access_mapped(mapping, f);
        return {};
    }

    bool is_mapped() const;
    // Unmaps if mapped; whether it was. Makes no call when unmapped.
    bool unmap() const;

private:
    // `f` on the mapped range of the locked `mapping`, then the unmap it asks
    // for.
    template <class F>
    [[gnu::always_inline]] void access_mapped(mapped::DeviceMemoryMapping& mapping, F& f) const {
        mapped::DeviceMemoryMappingAccess access(mapping.mapped_bytes(), device_, device_handle_,
                                                 flush_mapped_memory_ranges_, memory_, bind_offset_);
        if (f(access) == mapped::MappingAccessResult::Unmap) {
            mapping.unmap(device_, memory_, bind_offset_, size_);
        }
    }

    // The first call's map, then `f`, kept out of line: the path of memory
    // that stays mapped then holds nothing across a map call, so it saves
    // and restores no registers for one.
    template <class F>
    [[gnu::noinline, gnu::cold]] std::expected<void, mapped::MapError> map_then_access(
        mapped::DeviceMemoryMapping& mapping, F f) const {
        if (auto mapped = mapping.map(device_, memory_, bind_offset_, size_); !mapped) {
            return std::unexpected(mapped.error());
        }
        access_mapped(mapping, f);
        return {};
    }

    DeviceMemoryAllocation(SharedDevice device, VkDeviceMemory memory, std::uint64_t bind_offset,
                           std::uint64_t size, mapped::MapImpl map_impl,
                           mapped::UnmapImpl unmap_impl, DropImpl drop_impl) noexcept;

    SharedDevice device_;  // released last
    VkDeviceMemory memory_;
    std::uint64_t bind_offset_;
    VkDevice device_handle_;
    PFN_vkFlushMappedMemoryRanges flush_mapped_memory_ranges_;
    // The lock word and the mapped range end the first line.
    util::sync::inner::Vutex<mapped::DeviceMemoryMapping> mapping_;
    std::uint64_t size_;
    DropImpl drop_impl_;  // empty only once moved from
};

}  // namespace brindok_core::memory::device

// "DeviceMemoryAllocation { device: …, memory: <DEVICE_MEMORY 0x…>, bind_offset: 0, size: 128, mapping: Vutex { … }, drop_impl: Some(<callable>) }"
template <>
struct fmt::formatter<brindok_core::memory::device::DeviceMemoryAllocation>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::memory::device::DeviceMemoryAllocation& allocation,
        fmt::format_context& ctx) const;
};
