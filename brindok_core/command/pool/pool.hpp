// `CommandPool`: a VkCommandPool for one queue family, from which command
// buffers are allocated. Vulkan requires a pool to be externally
// synchronised, so its handle sits in a Vutex, taken for each call that uses
// it (allocation, freeing, reset, destruction).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/error.hpp"
#include "brindok_core/device/device.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::command::pool {

// The pool create flags Vulkan defines: transient, reset command buffer,
// protected. Other bits are dropped before they reach the driver.
inline constexpr VkCommandPoolCreateFlags DEFINED_POOL_FLAGS = 0x7;

// What a pool reset does with the memory its buffers used: keeps it in the
// pool for the next recordings, or gives it back to the driver.
enum class PoolReset : std::uint8_t { KeepResources, ReleaseResources };

// Always held through `util::Shared<CommandPool>`; keeps its device alive,
// and is kept alive by every command buffer allocated from it.
class CommandPool
    : public util::object::HandleOwner<CommandPool, device::Device, VkCommandPool, util::object::Locking::Vutex> {
public:
    // A pool for the family of `queue`, on the queue's device.
    [[nodiscard]] static std::expected<util::Shared<CommandPool>, error::CommandPoolError> create(
        const queue::Queue& queue, VkCommandPoolCreateFlags flags,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Resets every buffer of the pool; with `PoolReset::ReleaseResources` the
    // pool also gives its memory back to the driver.
    [[nodiscard]] std::expected<void, error::CommandPoolError> reset(PoolReset release_resources) const;

    [[nodiscard]] std::expected<VkCommandBuffer, error::CommandBufferError> allocate_command_buffer(
        VkCommandBufferLevel level) const;
    // `count` buffers in one call, in the order Vulkan wrote them. A count of
    // 0 gives an empty list without calling Vulkan, which rejects it.
    [[nodiscard]] std::expected<std::vector<VkCommandBuffer>, error::CommandBufferError>
    allocate_command_buffers(VkCommandBufferLevel level, std::uint32_t count) const;
    // The same for a count fixed at compile time, without a heap list.
    template <std::size_t N>
        requires(N > 0)
    [[nodiscard]] std::expected<std::array<VkCommandBuffer, N>, error::CommandBufferError>
    allocate_command_buffers(VkCommandBufferLevel level) const {
        std::array<VkCommandBuffer, N> buffers{};
        if (auto allocated = allocate_into(level, buffers); !allocated) {
            return std::unexpected(allocated.error());
        }
        return buffers;
    }

    // Gives buffers allocated from this pool back to it.
    void free_command_buffers(std::span<const VkCommandBuffer> buffers) const;

    const util::Shared<device::Device>& device() const noexcept { return parent(); }
    std::uint32_t queue_family_index() const noexcept { return queue_family_index_; }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    CommandPool(util::Shared<device::Device> device, std::uint32_t queue_family_index,
                VkCommandPool pool, memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : HandleOwner(std::move(device), pool, host_memory_allocator),
          queue_family_index_(queue_family_index) {}
    static void destroy(const device::Device& device, VkCommandPool handle,
                        const VkAllocationCallbacks* callbacks) noexcept;

    // Fills all of `buffers` under the pool's lock.
    [[nodiscard]] std::expected<void, error::CommandBufferError> allocate_into(
        VkCommandBufferLevel level, std::span<VkCommandBuffer> buffers) const;

    std::uint32_t queue_family_index_;
};

}  // namespace brindok_core::command::pool

BRINDOK_SHARED_EXTERN(brindok_core::command::pool::CommandPool);

template <>
struct fmt::formatter<brindok_core::command::pool::CommandPool>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::command::pool::CommandPool& pool,
                fmt::format_context& ctx) const;
};
