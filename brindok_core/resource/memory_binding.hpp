// What buffers and images share about the memory bound to them when they are
// created: the allocator choice, the error that can carry the allocator's
// failure, and the allocate-then-bind step that undoes the new handle when
// it fails.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include <vulkan/vulkan.h>

#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/memory/device/allocator.hpp"
#include "brindok_core/memory/device/never.hpp"
#include "brindok_core/util/error.hpp"

namespace brindok_core::resource::memory_binding {

// How a resource's `create` obtains memory: not at all (the default), or from
// `allocator` with memory that has every `requirements` flag. Buffers and
// images spell it `BufferAllocatorParams` / `ImageAllocatorParams`, which
// admit only their own kind of allocator.
template <class A = memory::device::NeverDeviceAllocator>
class AllocatorParams {
public:
    constexpr AllocatorParams() noexcept = default;
    constexpr AllocatorParams(A& allocator, VkMemoryPropertyFlags requirements) noexcept
        : allocator_(&allocator), requirements_(requirements) {}

    static constexpr AllocatorParams None() noexcept { return {}; }
    static constexpr AllocatorParams Some(A& allocator, VkMemoryPropertyFlags requirements) noexcept {
        return {allocator, requirements};
    }

    // Null for None.
    constexpr A* allocator() const noexcept { return allocator_; }
    constexpr VkMemoryPropertyFlags requirements() const noexcept { return requirements_; }

private:
    A* allocator_ = nullptr;
    VkMemoryPropertyFlags requirements_ = 0;
};

// The error of a resource that binds memory at creation: the codes of its
// create and bind calls (`Codes`), or the allocator's error `E` as
// `AllocationError`. `Self` adds its `type_name`.
template <class Self, util::error::ErrorEnum Codes, class E>
class MemoryBindingError
    : public util::error::PayloadError<Self, Codes, memory::device::AllocatorFailure<E>> {
public:
    using MemoryBindingError::PayloadError::PayloadError;

    // The allocator's error, if this is one.
    const E* allocation_error() const noexcept {
        const auto* failure = this->template payload<memory::device::AllocatorFailure<E>>();
        return failure ? &failure->value : nullptr;
    }
};

// With an allocator, allocates memory for the new `handle` and binds it
// with `bind(allocation)` (which returns `std::expected<void, code>`). If
// either step fails, `destroy()` destroys the handle before the error is
// returned; a failed bind releases the allocation after the handle. Without
// an allocator: no memory and no call.
template <class Error, class Handle, class A, class Bind, class Destroy>
[[nodiscard]] std::expected<std::optional<memory::device::DeviceMemoryAllocation>, Error>
allocate_and_bind(Handle handle, AllocatorParams<A> params, Bind bind, Destroy destroy) {
    A* allocator = params.allocator();
    if (allocator == nullptr) return std::optional<memory::device::DeviceMemoryAllocation>{};
    auto allocation = allocator->allocate(handle, params.requirements());
    if (!allocation) {
        destroy();
        return std::unexpected(
            Error(memory::device::AllocatorFailure<typename A::Error>{allocation.error()}));
    }
    if (auto bound = bind(std::as_const(*allocation)); !bound) {
        // `allocation` is released on the way out, after the handle.
        destroy();
        return std::unexpected(Error(bound.error()));
    }
    return std::optional<memory::device::DeviceMemoryAllocation>(std::move(*allocation));
}

}  // namespace brindok_core::resource::memory_binding
