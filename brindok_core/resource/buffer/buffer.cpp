/*
 * Creates, binds, owns and prints buffers. The detail functions are the separate Vulkan steps,
 * working on a bare handle and reporting a plain VkResult, so the template that allocates memory
 * can combine them with the error type of its allocator. The order is handle first, then memory,
 * then binding, because the memory has to suit the buffer it is bound to. A finished Buffer takes
 * over the handle and its memory allocation, and from then on its own destroy applies.
 */
#include "brindok_core/resource/buffer/buffer.hpp"

namespace brindok_core::resource::buffer {

namespace detail {

std::expected<VkBuffer, VkResult> create_buffer_handle(
    const device::Device& device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    // This span points into sharing_mode, which is a reference to the caller's object and so
    // outlives the create call below. Vulkan reads the family list only for concurrent sharing;
    // with the exclusive mode used here it is ignored.
    const auto families = sharing_mode.indices();
    const VkBufferCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .size = size,
        .usage = usage,
        .sharingMode = sharing_mode.sharing_mode(),
        .queueFamilyIndexCount = static_cast<std::uint32_t>(families.size()),
        .pQueueFamilyIndices = families.data(),
    };
    VkBuffer buffer = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateBuffer(device.handle(), &info,
                                                          host_memory_allocator.as_ref(), &buffer);
    // The raw code is returned so that the caller can wrap it in its own error type.
    if (result != VK_SUCCESS) return std::unexpected(result);
    return buffer;
}

// For a handle that no Buffer owns; once a Buffer holds it, calling this as well would destroy it
// twice. Pass the allocator used at creation.
void destroy_buffer_handle(const device::Device& device, VkBuffer buffer,
                           memory::host::HostMemoryAllocator host_memory_allocator) noexcept {
    device.table().vkDestroyBuffer(device.handle(), buffer, host_memory_allocator.as_ref());
}

// Binds at the allocation's own offset, since several resources may share one VkDeviceMemory. A
// buffer can be bound only once, and the memory must stay allocated for as long as the buffer is
// used.
std::expected<void, VkResult> bind_buffer_memory(
    const device::Device& device, VkBuffer buffer,
    const memory::device::DeviceMemoryAllocation& memory) {
    const VkResult result = device.table().vkBindBufferMemory(device.handle(), buffer, *memory,
                                                              memory.bind_offset());
    if (result != VK_SUCCESS) return std::unexpected(result);
    return {};
}

}  // namespace detail

// Makes no Vulkan call: it takes ownership of a ready handle. The memory goes to the base class
// with the handle, and an empty optional means the Buffer holds no allocation of its own.
Buffer::Buffer(util::Shared<device::Device> device, VkBuffer buffer,
               std::optional<memory::device::DeviceMemoryAllocation> memory,
               VkBufferUsageFlags usage, util::non_zero::NonZeroU64 size,
               memory::host::HostMemoryAllocator host_memory_allocator) noexcept
    : HandleOwner(std::move(device), buffer, host_memory_allocator, std::move(memory)),
      usage_(usage),
      size_(size) {}

void Buffer::destroy(const device::Device& device, VkBuffer buffer,
                     const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyBuffer(device.handle(), buffer, callbacks);
}

// Compiles create for the naive allocator here; another allocator type needs its own instantiation
// or a visible template body.
template std::expected<util::Shared<Buffer>, BufferError<memory::device::NaiveDeviceMemoryAllocator::Error>>
Buffer::create<memory::device::NaiveDeviceMemoryAllocator>(
    util::Shared<device::Device> device, util::non_zero::NonZeroU64 size, VkBufferUsageFlags usage,
    const queue::sharing_mode::SharingMode& sharing_mode,
    BufferAllocatorParams<memory::device::NaiveDeviceMemoryAllocator> allocator_params,
    memory::host::HostMemoryAllocator host_memory_allocator);

}  // namespace brindok_core::resource::buffer

fmt::format_context::iterator fmt::formatter<brindok_core::resource::buffer::Buffer>::format(
    const brindok_core::resource::buffer::Buffer& buffer, fmt::format_context& ctx) const {
    // memory prints as the bare device memory handle, without the offset, and stays an empty
    // optional when there is none.
    return brindok_core::util::fmt::debug_record(ctx.out(), "Buffer")
        .field("device", buffer.device())
        .field("buffer", buffer.handle())
        .field("memory", buffer.memory().transform([](const auto& memory) { return *memory; }))
        .field("usage", buffer.usage())
        .field("size", buffer.size())
        .field("host_memory_allocator", buffer.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::resource::buffer::Buffer);
template fmt::format_context::iterator brindok_core::util::error::format_payload_error(
    const brindok_core::resource::buffer::BufferError<brindok_core::memory::device::AllocationError>& error,
    bool debug, ::fmt::format_context& ctx);
