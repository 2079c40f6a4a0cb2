/*
 * Creates and destroys Vulkan buffer views over a shared buffer and prints them for debugging.
 * Creation borrows the device through the buffer, makes the handle, works out the range in bytes
 * and only then moves the buffer reference into the new object. Destruction takes the same route:
 * from the buffer to its device, then the Vulkan call. The view object is handed no device
 * reference of its own, so its buffer must still be there when the handle is destroyed.
 */
#include "brindok_core/resource/buffer/buffer_view.hpp"

#include <algorithm>

namespace brindok_core::resource::buffer {

std::expected<util::Shared<BufferView>, BufferViewError> BufferView::create(
    util::Shared<Buffer> buffer, VkFormat format, std::uint64_t offset,
    std::optional<util::non_zero::NonZeroU64> range,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const device::Device& device = *buffer->device();
    const VkBufferViewCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .buffer = buffer->handle(),
        .format = format,
        .offset = offset,
        .range = range ? range->get() : VK_WHOLE_SIZE,
    };
    VkBufferView view = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateBufferView(device.handle(), &info,
                                                              host_memory_allocator.as_ref(), &view);
    // Nothing has been built around the handle yet, so a failure needs no cleanup here.
    if (result != VK_SUCCESS) return std::unexpected(BufferViewError::from(result));
    // An offset past the end (which Vulkan does not allow) reports an empty
    // range rather than a wrapped-around one.
    const std::uint64_t size = buffer->size();
    // An explicit range is stored as given. Without one, a 128-byte buffer viewed from offset 32
    // gives 128 - 32 = 96, and from offset 200 gives 128 - 128 = 0.
    const std::uint64_t effective = range ? range->get() : size - std::min(offset, size);
    // The buffer reference is moved last because `device` and `size` above are read through it.
    return util::Shared<BufferView>::make(std::move(buffer), view, format, offset, effective,
                                          host_memory_allocator);
}

BufferView::BufferView(util::Shared<Buffer> buffer, VkBufferView view, VkFormat format,
                       std::uint64_t offset, std::uint64_t range,
                       memory::host::HostMemoryAllocator host_memory_allocator) noexcept
    : HandleOwner(std::move(buffer), view, host_memory_allocator),
      format_(format),
      offset_(offset),
      range_(range) {}

void BufferView::destroy(const Buffer& buffer, VkBufferView view,
                         const VkAllocationCallbacks* callbacks) noexcept {
    const device::Device& device = *buffer.device();
    device.table().vkDestroyBufferView(device.handle(), view, callbacks);
}

}  // namespace brindok_core::resource::buffer

fmt::format_context::iterator fmt::formatter<brindok_core::resource::buffer::BufferView>::format(
    const brindok_core::resource::buffer::BufferView& view, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "BufferView")
        .field("buffer", view.buffer())
        .field("view", view.handle())
        .field("format", view.format())
        .field("offset", view.offset())
        .field("range", view.range())
        .field("host_memory_allocator", view.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::resource::buffer::BufferView);
