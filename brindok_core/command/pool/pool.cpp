/*
 * Creates, resets and destroys Vulkan command pools, and allocates and frees their command
 * buffers. `create` wraps the new handle in a shared owner, and reset, allocation and freeing then
 * lock that handle for the length of their Vulkan call. The allocation methods meet in
 * `allocate_into`, which does the locking and the error conversion. Buffers come back as raw
 * handles, so callers return them through `free_command_buffers` or let them go with the pool.
 */
#include "brindok_core/command/pool/pool.hpp"

namespace brindok_core::command::pool {

using util::sync::inner::lock_or_stop;

std::expected<util::Shared<CommandPool>, error::CommandPoolError> CommandPool::create(
    const queue::Queue& queue, VkCommandPoolCreateFlags flags,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const device::Device& device = *queue.device();
    // The mask keeps the low three bits: flags of 0xA become 0x2, with no error for the lost bit.
    const VkCommandPoolCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .pNext = nullptr,
        .flags = flags & DEFINED_POOL_FLAGS,
        .queueFamilyIndex = queue.queue_family_index(),
    };
    VkCommandPool pool = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateCommandPool(
        device.handle(), &info, host_memory_allocator.as_ref(), &pool);
    if (result != VK_SUCCESS) return std::unexpected(error::CommandPoolError::from(result));
    // The allocator travels with the handle because Vulkan wants a pool destroyed with callbacks
    // compatible with those that created it.
    return util::Shared<CommandPool>::make(queue.device(), queue.queue_family_index(), pool,
                                           host_memory_allocator);
}

void CommandPool::destroy(const device::Device& device, VkCommandPool handle,
                          const VkAllocationCallbacks* callbacks) noexcept {
    device.table().vkDestroyCommandPool(device.handle(), handle, callbacks);
}

// Vulkan requires that none of the pool's buffers is still pending on a queue at this point; the
// lock orders host calls and does not wait for the device.
std::expected<void, error::CommandPoolError> CommandPool::reset(PoolReset release_resources) const {
    const VkCommandPoolResetFlags flags = release_resources == PoolReset::ReleaseResources
                                              ? VkCommandPoolResetFlags{VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT}
                                              : 0;
    // Declared outside the block so that the lock is released before the result is examined.
    VkResult result;
    {
        const auto pool = lock_or_stop(vutex());
        result = parent()->table().vkResetCommandPool(parent()->handle(), *pool, flags);
    }
    if (result != VK_SUCCESS) [[unlikely]] return std::unexpected(error::CommandPoolError::from(result));
    return {};
}

std::expected<void, error::CommandBufferError> CommandPool::allocate_into(
    VkCommandBufferLevel level, std::span<VkCommandBuffer> buffers) const {
    // Returns before locking, since Vulkan requires a buffer count above zero.
    if (buffers.empty()) return {};
    VkResult result;
    {
        const auto pool = lock_or_stop(vutex());
        const VkCommandBufferAllocateInfo info{
            .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
            .pNext = nullptr,
            .commandPool = *pool,
            .level = level,
            .commandBufferCount = static_cast<std::uint32_t>(buffers.size()),
        };
        result = parent()->table().vkAllocateCommandBuffers(parent()->handle(), &info, buffers.data());
    }
    if (result != VK_SUCCESS) [[unlikely]] return std::unexpected(error::CommandBufferError::from(result));
    return {};
}

std::expected<VkCommandBuffer, error::CommandBufferError> CommandPool::allocate_command_buffer(
    VkCommandBufferLevel level) const {
    // A count of one uses the array overload, so a single buffer needs no heap allocation here.
    auto buffers = allocate_command_buffers<1>(level);
    if (!buffers) return std::unexpected(buffers.error());
    return (*buffers)[0];
}

std::expected<std::vector<VkCommandBuffer>, error::CommandBufferError>
CommandPool::allocate_command_buffers(VkCommandBufferLevel level, std::uint32_t count) const {
    // The list is sized up front because `allocate_into` takes its count from the span and writes
    // the handles in place; on failure the list is dropped and just the error is returned.
    std::vector<VkCommandBuffer> buffers(count, VK_NULL_HANDLE);
    if (auto allocated = allocate_into(level, buffers); !allocated) {
        return std::unexpected(allocated.error());
    }
    return buffers;
}

// Callers must make sure that none of these buffers is still pending execution. Freeing changes
// the pool as well as the buffers, hence the same lock as allocation.
void CommandPool::free_command_buffers(std::span<const VkCommandBuffer> buffers) const {
    if (buffers.empty()) return;
    const auto pool = lock_or_stop(vutex());
    parent()->table().vkFreeCommandBuffers(parent()->handle(), *pool,
                                          static_cast<std::uint32_t>(buffers.size()),
                                          buffers.data());
}

}  // namespace brindok_core::command::pool

fmt::format_context::iterator fmt::formatter<brindok_core::command::pool::CommandPool>::format(
    const brindok_core::command::pool::CommandPool& pool, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "CommandPool")
        .field("device", pool.device())
        .field("queue_family_index", pool.queue_family_index())
        .field("pool", pool.vutex())
        .field("host_memory_allocator", pool.host_memory_allocator())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::command::pool::CommandPool);
