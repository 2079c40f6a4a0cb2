// `Fence`: lets the host wait for submitted work. Vulkan requires a fence to
// be externally synchronised, so its handle sits in a Vutex, held for the
// duration of each call that uses it.
#pragma once

#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/sync/fence/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/util/wait_timeout.hpp"

namespace brindok_core::sync::fence {

namespace detail {
// The answers of `wait_then_reset` when its wait did not succeed (false for
// a time-out, else the wait's error) or its reset failed; an unlisted code
// stops. Out of line, so that the frame's success is built in place.
[[nodiscard, gnu::cold]] std::expected<bool, error::FenceWaitResetError> wait_unfinished(VkResult waited);
[[nodiscard, gnu::cold]] std::expected<bool, error::FenceWaitResetError> reset_failed(VkResult reset);
}  // namespace detail

// Always held through `util::Shared<Fence>`; keeps its device alive.
// Copies the device's handle, vkWaitForFences and vkResetFences at creation,
// as a swapchain copies its acquire and present entry points, and is
// cache-line aligned: a frame's wait and reset read one line of the fence
// and none of the device.
class alignas(64) Fence : public util::object::HandleOwner<Fence, device::Device, VkFence, util::object::Locking::Vutex> {
public:
    [[nodiscard]] static std::expected<util::Shared<Fence>, error::FenceError> create(
        util::Shared<device::Device> device, VkFenceCreateFlags flags,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // True once the fence is signalled, false when `timeout` ran out first.
    // Waiting and resetting are inline: a frame loop does both every frame.
    [[nodiscard]] std::expected<bool, error::FenceError> wait(
        util::WaitTimeout timeout = util::WaitTimeout::Forever()) const;
    [[nodiscard]] std::expected<void, error::FenceError> reset() const;
    // The wait and, once the fence is signalled, the reset, under one hold of
    // the lock: true once signalled and reset, false when `timeout` ran out
    // first (nothing is reset then), or the error of the call that failed.
    [[nodiscard]] std::expected<bool, error::FenceWaitResetError> wait_then_reset(
        util::WaitTimeout timeout = util::WaitTimeout::Forever()) const;
    // True when signalled, false when not yet.
    [[nodiscard]] std::expected<bool, error::FenceStatusError> status() const;

    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    Fence(util::Shared<device::Device> device, VkFence fence,
          memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
    static void destroy(const device::Device& device, VkFence fence,
                        const VkAllocationCallbacks* callbacks) noexcept;

    VkDevice device_handle_;
    PFN_vkWaitForFences wait_for_fences_;
    PFN_vkResetFences reset_fences_;
};

inline std::expected<bool, error::FenceError> Fence::wait(util::WaitTimeout timeout) const {
    VkResult result;
    {
        const auto fence = util::sync::inner::lock_or_stop(vutex());
        result = wait_for_fences_(device_handle_, 1, &*fence, VK_FALSE, timeout.nanoseconds());
    }
    if (result == VK_SUCCESS) [[likely]] return true;
    if (result == VK_TIMEOUT) return false;
    return std::unexpected(error::FenceError::from(result));
}

inline std::expected<void, error::FenceError> Fence::reset() const {
    VkResult result;
    {
        const auto fence = util::sync::inner::lock_or_stop(vutex());
        result = reset_fences_(device_handle_, 1, &*fence);
    }
    if (result != VK_SUCCESS) [[unlikely]] return std::unexpected(error::FenceError::from(result));
    return {};
}

inline std::expected<bool, error::FenceWaitResetError> Fence::wait_then_reset(util::WaitTimeout timeout) const {
    // Each outcome returns on its own path, so that nothing of the wait is
    // kept across the reset; the failures are made out of line.
    const auto fence = util::sync::inner::lock_or_stop(vutex());
    const VkResult waited = wait_for_fences_(device_handle_, 1, &*fence, VK_FALSE, timeout.nanoseconds());
    if (waited != VK_SUCCESS) [[unlikely]] return detail::wait_unfinished(waited);
    const VkResult reset = reset_fences_(device_handle_, 1, &*fence);
    if (reset != VK_SUCCESS) [[unlikely]] return detail::reset_failed(reset);
    return true;
}

}  // namespace brindok_core::sync::fence

BRINDOK_SHARED_EXTERN(brindok_core::sync::fence::Fence);

template <>
struct fmt::formatter<brindok_core::sync::fence::Fence>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::sync::fence::Fence& fence, fmt::format_context& ctx) const;
};
