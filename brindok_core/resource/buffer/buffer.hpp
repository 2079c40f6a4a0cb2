// `Buffer`: a VkBuffer with the device memory bound to it at creation, and
// its creation parameters and errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/memory/device/allocation.hpp"
#include "brindok_core/memory/device/allocator.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/memory/device/never.hpp"
#include "brindok_core/queue/sharing_mode.hpp"
#include "brindok_core/resource/memory_binding.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/non_zero.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::resource::buffer {

BRINDOK_ERROR_ENUM(BufferErrorCode, BRINDOK_ERROR_CODES_OF(vkCreateBuffer, vkBindBufferMemory));

// The failures of vkCreateBuffer and vkBindBufferMemory, or the allocator's
// error as `AllocationError`. An unlisted code stops naming `BufferError`.
template <class E>
class BufferError
    : public memory_binding::MemoryBindingError<BufferError<E>, BufferErrorCode, E> {
public:
    using BufferError::MemoryBindingError::MemoryBindingError;
    static constexpr std::string_view type_name = "BufferError";
};

// How `Buffer::create` obtains memory: not at all (the default), or from a
// buffer allocator with memory that has every `requirements` flag.
template <memory::device::BufferMemoryAllocator A = memory::device::NeverDeviceAllocator>
using BufferAllocatorParams = memory_binding::AllocatorParams<A>;

namespace detail {

// Failures come back as the raw result, which the caller converts with
// `BufferError<E>::from`, so that an unlisted code stops under that name.
[[nodiscard]] std::expected<VkBuffer, VkResult> create_buffer_handle(
    const device::Device& device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    memory::host::HostMemoryAllocator host_memory_allocator);
void destroy_buffer_handle(const device::Device& device, VkBuffer buffer,
                           memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
[[nodiscard]] std::expected<void, VkResult> bind_buffer_memory(
    const device::Device& device, VkBuffer buffer,
    const memory::device::DeviceMemoryAllocation& memory);

}  // namespace detail

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<Buffer>`; its memory binding never changes. The buffer is
// destroyed first, then the device reference goes, then the memory (the
// allocation keeps its own device reference).
class Buffer : public util::object::HandleOwner<Buffer, device::Device, VkBuffer,
                                                util::object::Locking::Plain,
                                                std::optional<memory::device::DeviceMemoryAllocation>,
                                                util::object::Release::ParentThenOwned> {
public:
    // Creates the buffer and, with an allocator, gives it memory and binds
    // it. When allocating or binding fails, the new buffer is destroyed
    // again (and the memory released) before the error is returned.
    //
    // The allocator's requirement sits on the parameter's type
    // (`BufferAllocatorParams<A>`), not on this template's head: g++ 12 and
    // clang 17+ mangle a constrained head differently, and the naive
    // allocator's instance is compiled into the library for either.
    template <class A = memory::device::NeverDeviceAllocator>
    [[nodiscard]] static std::expected<util::Shared<Buffer>, BufferError<typename A::Error>> create(
        util::Shared<device::Device> device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
        const queue::sharing_mode::SharingMode& sharing_mode, BufferAllocatorParams<A> allocator_params,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    VkBuffer operator*() const noexcept { return handle(); }
    const util::Shared<device::Device>& device() const noexcept { return parent(); }
    // Absent for a buffer made without an allocator.
    const std::optional<memory::device::DeviceMemoryAllocation>& memory() const noexcept {
        return owned();
    }
    VkBufferUsageFlags usage() const noexcept { return usage_; }
    util::non_zero::NonZeroU64 size() const noexcept { return size_; }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    Buffer(util::Shared<device::Device> device, VkBuffer buffer,
           std::optional<memory::device::DeviceMemoryAllocation> memory, VkBufferUsageFlags usage,
           util::non_zero::NonZeroU64 size, memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
    static void destroy(const device::Device& device, VkBuffer buffer,
                        const VkAllocationCallbacks* callbacks) noexcept;

    VkBufferUsageFlags usage_;
    util::non_zero::NonZeroU64 size_;
};

template <class A>
std::expected<util::Shared<Buffer>, BufferError<typename A::Error>> Buffer::create(
    util::Shared<device::Device> device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode, BufferAllocatorParams<A> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    using Error = BufferError<typename A::Error>;
    const auto buffer =
        detail::create_buffer_handle(*device, size, usage, sharing_mode, host_memory_allocator);
    if (!buffer) return std::unexpected(Error::from(buffer.error()));

    auto memory = memory_binding::allocate_and_bind<Error>(
        *buffer, allocator_params,
        [&](const memory::device::DeviceMemoryAllocation& allocation)
            -> std::expected<void, Error> {
            const auto bound = detail::bind_buffer_memory(*device, *buffer, allocation);
            if (!bound) return std::unexpected(Error::from(bound.error()));
            return {};
        },
        [&] { detail::destroy_buffer_handle(*device, *buffer, host_memory_allocator); });
    if (!memory) return std::unexpected(std::move(memory.error()));
    return util::Shared<Buffer>::make(std::move(device), *buffer, std::move(*memory), usage,
                                      size, host_memory_allocator);
}

// With the naive allocator, the creation is compiled once, in buffer.cpp.
extern template std::expected<util::Shared<Buffer>, BufferError<memory::device::NaiveDeviceMemoryAllocator::Error>>
Buffer::create<memory::device::NaiveDeviceMemoryAllocator>(
    util::Shared<device::Device> device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    BufferAllocatorParams<memory::device::NaiveDeviceMemoryAllocator> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator);

}  // namespace brindok_core::resource::buffer

BRINDOK_SHARED_EXTERN(brindok_core::resource::buffer::Buffer);

// The naive allocator's error renders through buffer.cpp's one instance.
extern template fmt::format_context::iterator brindok_core::util::error::format_payload_error(
    const brindok_core::resource::buffer::BufferError<brindok_core::memory::device::AllocationError>& error,
    bool debug, ::fmt::format_context& ctx);

// "Buffer { device: …, buffer: <BUFFER 0x…>, memory: Some(<DEVICE_MEMORY 0x…>), usage: 16, size: 128, host_memory_allocator: … }"
template <>
struct fmt::formatter<brindok_core::resource::buffer::Buffer>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::resource::buffer::Buffer& buffer,
                                         fmt::format_context& ctx) const;
};
