// The two ways resources obtain memory. An allocator is chosen at compile
// time: the buffer and image constructors are templates over it, and each
// allocation it makes carries its own map, unmap and release behaviour.
#pragma once

#include <concepts>
#include <expected>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/util/error.hpp"

namespace brindok_core::memory::device {

// `allocate(resource, required_flags)` returns memory suitable for binding
// `resource` (the allocator queries its requirements) or the allocator's
// `Error`. Binding is the caller's part.
template <class A, class Resource>
concept MemoryAllocatorFor = requires(A& allocator, Resource resource, VkMemoryPropertyFlags flags) {
    typename A::Error;
    requires ::fmt::is_formattable<typename A::Error>::value;
    { allocator.allocate(resource, flags) }
        -> std::same_as<std::expected<DeviceMemoryAllocation, typename A::Error>>;
};

template <class A>
concept BufferMemoryAllocator = MemoryAllocatorFor<A, VkBuffer>;

template <class A>
concept ImageMemoryAllocator = MemoryAllocatorFor<A, VkImage>;

// The variant of a resource's error (`BufferError`, `ImageError`) that
// carries its allocator's error: "AllocationError(NoSuitableMemoryType)".
struct AllocationErrorTag {
    static constexpr std::string_view name = "AllocationError";
};
template <class E>
using AllocatorFailure = util::error::Payload<AllocationErrorTag, E>;

}  // namespace brindok_core::memory::device
