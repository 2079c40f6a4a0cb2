// `Swapchain`: a VkSwapchainKHR with the surface it presents to and the
// device it was made on; acquisition of the next image and the present step
// that the queue's presentation runs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/dispatch/tables.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/queue/sharing_mode.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/swapchain/error.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/sync.hpp"
#include "brindok_core/util/wait_timeout.hpp"

namespace brindok_core::swapchain {

namespace image {
class SwapchainImage;
}  // namespace image

class Swapchain;

namespace detail {
// The answer of a failed acquisition, out of line: the frame's acquisition
// then keeps its result in registers.
[[nodiscard, gnu::cold]] std::expected<error::AcquireResultValue, error::AcquireError> acquire_failed(
    VkResult result);
// The same for the present call.
[[nodiscard, gnu::cold]] std::expected<bool, queue::error::QueuePresentError> present_failed(VkResult result);
}  // namespace detail

// The image part of a swapchain's create info. The size's mip level count
// is not used.
struct SwapchainCreateImageInfo {
    std::uint32_t min_image_count;  // non-zero
    VkFormat image_format;
    VkColorSpaceKHR image_color_space;
    resource::image::params::ImageSize2D image_size;
    VkImageUsageFlags image_usage;

    // Writes minImageCount, imageFormat, imageColorSpace, imageExtent,
    // imageArrayLayers and imageUsage.
    void add_to_create_info(VkSwapchainCreateInfoKHR& info) const noexcept;
};

struct SwapchainCreateInfo {
    SwapchainCreateImageInfo image_info;
    queue::sharing_mode::SharingMode sharing_mode;
    VkSurfaceTransformFlagBitsKHR pre_transform;
    VkCompositeAlphaFlagBitsKHR composite_alpha;
    VkPresentModeKHR present_mode;
    bool clipped;
};

// The new swapchain and its images, in the driver's order. An image holds
// its swapchain, so its kind is declared above this one, in
// brindok_core/swapchain/image.hpp, which using the images takes.
struct SwapchainData {
    util::Shared<Swapchain> swapchain;
    std::vector<util::Shared<image::SwapchainImage>> images;
};

// What an acquisition signals: a semaphore, a fence or both. It refers to
// them without owning them, so it must not outlive the call it is made for.
class AcquireSynchronization {
public:
    static AcquireSynchronization Semaphore(const sync::semaphore::BinarySemaphore& semaphore) noexcept {
        return AcquireSynchronization(&semaphore, nullptr);
    }
    static AcquireSynchronization Fence(const sync::fence::Fence& fence) noexcept {
        return AcquireSynchronization(nullptr, &fence);
    }
    static AcquireSynchronization Both(const sync::semaphore::BinarySemaphore& semaphore,
                                       const sync::fence::Fence& fence) noexcept {
        return AcquireSynchronization(&semaphore, &fence);
    }
    AcquireSynchronization(const sync::semaphore::BinarySemaphore& semaphore) noexcept
        : semaphore_(&semaphore), fence_(nullptr) {}
    AcquireSynchronization(const sync::fence::Fence& fence) noexcept : semaphore_(nullptr), fence_(&fence) {}

    // Null for `Fence`.
    const sync::semaphore::BinarySemaphore* semaphore() const noexcept { return semaphore_; }
    // Null for `Semaphore`.
    const sync::fence::Fence* fence() const noexcept { return fence_; }

private:
    AcquireSynchronization(const sync::semaphore::BinarySemaphore* semaphore, const sync::fence::Fence* fence) noexcept
        : semaphore_(semaphore), fence_(fence) {}

    const sync::semaphore::BinarySemaphore* semaphore_;
    const sync::fence::Fence* fence_;
};

// Vulkan requires the swapchain to be externally synchronised, so its
// handle sits in a Vutex. Always held through `util::Shared<Swapchain>`; it
// keeps its surface and its device alive, and every image keeps it alive.
// Cache-line aligned: what a frame's acquire and present read (the handle,
// its lock word, the device's handle and the two entry points) then lies in
// one line, which the acquire has touched when the present comes.
class alignas(64) Swapchain : public util::object::HandleOwner<Swapchain, device::Device, VkSwapchainKHR,
                                                   util::object::Locking::Vutex,
                                                   util::Shared<surface::Surface>> {
public:
    // All or nothing: when creating the swapchain or fetching its images
    // fails, whatever was made is destroyed again, the surface included.
    [[nodiscard]] static std::expected<SwapchainData, error::SwapchainError> create(
        util::Shared<device::Device> device, surface::Surface surface,
        const SwapchainCreateInfo& create_info,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // Locks the swapchain, then the semaphore, then the fence, for the call.
    // A suboptimal acquisition still gives its index; a time-out or a poll
    // that found no image is an `AcquireError`. Always inlined: it runs once
    // a frame, and the caller's synchronisation choice then folds away on
    // every compiler.
    [[nodiscard, gnu::always_inline]] std::expected<error::AcquireResultValue, error::AcquireError> acquire_next(
        util::WaitTimeout timeout, const AcquireSynchronization& synchronization) const;
    // The same acquisition for a caller that uses the image whether or not
    // the swapchain is suboptimal: only the index.
    [[nodiscard, gnu::always_inline]] std::expected<std::uint32_t, error::AcquireError> acquire_next_index(
        util::WaitTimeout timeout, const AcquireSynchronization& synchronization) const;

    // The present call of the queue's presentation, which has already locked
    // the wait semaphores and this swapchain: locks `queue` (a held lock
    // stops with "queue Vutex poisoned") for vkQueuePresentKHR. True when
    // the presentation was suboptimal.
    [[nodiscard]] std::expected<bool, queue::error::QueuePresentError> present(
        const queue::Queue& queue, const VkPresentInfoKHR& present_info) const;
    // The same present call with its code as it comes, for a caller that
    // turns the code into an answer of its own.
    [[nodiscard]] VkResult present_code(const queue::Queue& queue, const VkPresentInfoKHR& present_info) const;

    const util::Shared<device::Device>& device() const noexcept { return parent(); }
    const util::Shared<surface::Surface>& surface() const noexcept { return owned(); }
    // The VK_KHR_swapchain entry points: the device's own table.
    const dispatch::KhrSwapchainTable& loader() const noexcept { return parent()->swapchain_table(); }
    // Nothing in this library retires a swapchain, so this stays false.
    bool retired() const noexcept { return retired_.load(); }

private:
    // vkAcquireNextImageKHR under the locks, its code as it comes.
    // `noexcept`, as `queue::detail::submit_code`: the guards then need no
    // unwind clean-up around the call.
    [[gnu::always_inline]] VkResult acquire_code(util::WaitTimeout timeout,
                                                 const AcquireSynchronization& synchronization,
                                                 std::uint32_t& index) const noexcept;

    // Destroyed under its lock; then the surface reference goes, then the
    // device reference.
    friend util::SharedAccess;
    friend HandleOwner;
    Swapchain(util::Shared<surface::Surface> surface, util::Shared<device::Device> device,
              VkSwapchainKHR swapchain, memory::host::HostMemoryAllocator host_memory_allocator) noexcept;
    static void destroy(const device::Device& device, VkSwapchainKHR swapchain,
                        const VkAllocationCallbacks* callbacks) noexcept;

    util::sync::inner::AtomicVool retired_;
    // Copied from the device at creation, as an allocation copies its flush
    // entry point: a frame's acquire and present read them here instead of
    // through the device.
    VkDevice device_handle_;
    PFN_vkAcquireNextImageKHR acquire_next_image_;
    PFN_vkQueuePresentKHR queue_present_;
};

inline VkResult Swapchain::acquire_code(util::WaitTimeout timeout, const AcquireSynchronization& synchronization,
                                       std::uint32_t& index) const noexcept {
    using util::sync::inner::lock_or_stop;
    using util::sync::inner::lock_or_stop_if;
    const sync::semaphore::BinarySemaphore* binary = synchronization.semaphore();
    const sync::fence::Fence* signalled = synchronization.fence();
    // Released in reverse: fence, semaphore, swapchain.
    const auto swapchain = lock_or_stop(vutex());
    const auto semaphore = lock_or_stop_if(binary != nullptr ? &(*binary)->vutex() : nullptr);
    const auto fence = lock_or_stop_if(signalled != nullptr ? &signalled->vutex() : nullptr);
    return acquire_next_image_(device_handle_, *swapchain, timeout.nanoseconds(),
                               semaphore ? *semaphore : VK_NULL_HANDLE, fence ? *fence : VK_NULL_HANDLE, &index);
}

inline std::expected<error::AcquireResultValue, error::AcquireError> Swapchain::acquire_next(
    util::WaitTimeout timeout, const AcquireSynchronization& synchronization) const {
    // Written by every acquisition that gives an index.
    std::uint32_t index;
    const VkResult result = acquire_code(timeout, synchronization, index);
    // One return for both successes and the error made out of line: the
    // result then stays in registers and a caller's check folds into the
    // test of the code.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) [[likely]] {
        return result == VK_SUCCESS ? error::AcquireResultValue::SUCCESS(index)
                                    : error::AcquireResultValue::SUBOPTIMAL_KHR(index);
    }
    return detail::acquire_failed(result);
}

inline std::expected<std::uint32_t, error::AcquireError> Swapchain::acquire_next_index(
    util::WaitTimeout timeout, const AcquireSynchronization& synchronization) const {
    std::uint32_t index;
    const VkResult result = acquire_code(timeout, synchronization, index);
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) [[likely]] {
        return index;
    }
    return std::unexpected(detail::acquire_failed(result).error());
}

inline VkResult Swapchain::present_code(const queue::Queue& queue, const VkPresentInfoKHR& present_info) const {
    const auto locked_queue = util::sync::inner::lock_or_stop(queue.vutex(), util::sync::inner::QUEUE_VUTEX_POISONED);
    return queue_present_(*locked_queue, &present_info);
}

inline std::expected<bool, queue::error::QueuePresentError> Swapchain::present(
    const queue::Queue& queue, const VkPresentInfoKHR& present_info) const {
    const VkResult result = present_code(queue, present_info);
    // As in `acquire_next`: one return for both successes, the error out of
    // line.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) [[likely]] {
        return result != VK_SUCCESS;
    }
    return detail::present_failed(result);
}

}  // namespace brindok_core::swapchain

BRINDOK_SHARED_EXTERN(brindok_core::swapchain::Swapchain);

template <>
struct fmt::formatter<brindok_core::swapchain::Swapchain>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::swapchain::Swapchain& swapchain,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::swapchain::SwapchainCreateImageInfo>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::swapchain::SwapchainCreateImageInfo& info,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::swapchain::SwapchainCreateInfo>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::swapchain::SwapchainCreateInfo& info,
                                         fmt::format_context& ctx) const;
};

// "Semaphore(BinarySemaphore(…))", "Fence(Fence { … })", "Both(…, …)"
template <>
struct fmt::formatter<brindok_core::swapchain::AcquireSynchronization>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::swapchain::AcquireSynchronization& synchronization,
        fmt::format_context& ctx) const;
};
