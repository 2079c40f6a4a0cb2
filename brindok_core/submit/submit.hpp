// Handing work to the device and images to the presentation engine through
// a queue. Each operation locks every externally synchronised handle it
// touches for the duration of the Vulkan call, always in the same order:
// submission takes the wait semaphore, the command buffer, the signal
// semaphore, the queue and the fence; presentation the wait semaphore, the
// swapchain and the queue. Every lock is released before returning.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::queue {

namespace detail {

// vkQueueSubmit of `count` ready `infos` under the queue's lock, then the
// fence's, through the queue's own copy of the entry point; the code as it
// comes. Always inlined: the one-batch forms below are on every frame's path
// and come down to the locks and the one Vulkan call.
[[gnu::always_inline]] inline VkResult submit_code(const Queue& queue, std::uint32_t count, const VkSubmitInfo* infos,
                                                   const sync::fence::Fence* fence) noexcept {
    using util::sync::inner::lock_or_stop;
    // Released in reverse: the fence, then the queue.
    const auto locked_queue = lock_or_stop(queue.vutex());
    if (fence != nullptr) {
        const auto locked_fence = lock_or_stop(fence->vutex());
        return queue.queue_submit()(*locked_queue, count, infos, *locked_fence);
    }
    return queue.queue_submit()(*locked_queue, count, infos, VK_NULL_HANDLE);
}

// A submission's answer, made once every lock is released: the callers'
// checks then test the code itself instead of an answer built while locks
// were still to be released.
[[gnu::always_inline]] inline std::expected<void, error::QueueSubmitError> submit_result(VkResult result) noexcept {
    if (result != VK_SUCCESS) [[unlikely]] {
        return std::unexpected(error::QueueSubmitError::from(result));
    }
    return {};
}

// One VkSubmitInfo of a single command buffer, its handle pointers left to
// the callers' slot guards, which point them at the locked handles.
// Member by member, as the present info: the guards' stores are then the
// only ones to those members.
[[gnu::always_inline]] inline void one_batch(VkSubmitInfo& info, std::uint32_t wait_count,
                                             const VkPipelineStageFlags* wait_stages,
                                             std::uint32_t signal_count) noexcept {
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.pNext = nullptr;
    info.waitSemaphoreCount = wait_count;
    info.pWaitDstStageMask = wait_stages;
    info.commandBufferCount = 1;
    info.signalSemaphoreCount = signal_count;
}

// The present call of `present_one` with the one swapchain's own result
// asked for, which the answer carries as `Multiple`.
[[nodiscard]] error::QueuePresentMultipleResult present_per_swapchain(const Queue& queue,
                                                               const swapchain::Swapchain& swapchain,
                                                               VkPresentInfoKHR info);

// `Single` with the error of a failed present call (an unlisted code
// stops), made out of line so that the frame's successful answer is built
// in place.
[[nodiscard, gnu::cold]] error::QueuePresentMultipleResult present_failed(VkResult result);

// The error of a failed present call (an unlisted code stops), out of line.
[[nodiscard, gnu::cold]] error::QueuePresentError present_error(VkResult result);

// Calls `f` with `swapchain` and the present info of its image at
// `index`, under the locks of `wait_semaphore` and that swapchain (released
// in reverse: the swapchain, then the semaphore).
template <class F>
[[gnu::always_inline]] inline decltype(auto) present_locked(const sync::semaphore::Semaphore& wait_semaphore,
                                                            const swapchain::Swapchain& swapchain,
                                                            const std::uint32_t& index, F&& f) {
    using util::sync::inner::VutexSlotGuard;
    // Member by member: an initialiser list also clears the padding, in
    // overlapping stores.
    VkPresentInfoKHR info;
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.pNext = nullptr;
    info.waitSemaphoreCount = 1;
    info.swapchainCount = 1;
    info.pImageIndices = &index;
    info.pResults = nullptr;
    // The locks point the info at their handles and are released through it.
    const VutexSlotGuard wait(wait_semaphore.vutex(), info.pWaitSemaphores);
    const VutexSlotGuard locked_swapchain(swapchain.vutex(), info.pSwapchains);
    return f(swapchain, info);
}

// The same for `image`, of its swapchain.
template <class F>
[[gnu::always_inline]] inline decltype(auto) present_locked(const sync::semaphore::Semaphore& wait_semaphore,
                                                            const swapchain::image::SwapchainImage& image, F&& f) {
    return present_locked(wait_semaphore, *image.swapchain(), image.index(), std::forward<F>(f));
}

// The overall outcome of a present call's code: suboptimal is a success
// value, a failure is made out of line.
[[gnu::always_inline]] inline error::QueuePresentResult present_overall(VkResult result) {
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) [[likely]] {
        return error::present_result_value(result != VK_SUCCESS);
    }
    return std::unexpected(present_error(result));
}

}  // namespace detail

// vkQueueSubmit of ready `infos` (whose handles the caller has locked) under
// the queue's lock, then `fence`'s, when one is given; without a fence
// VK_NULL_HANDLE is passed.
[[nodiscard]] std::expected<void, error::QueueSubmitError> submit(const Queue& queue,
                                                           std::span<const VkSubmitInfo> infos,
                                                           const sync::fence::Fence* fence = nullptr);

// One batch: waits for `wait_semaphore` at `wait_stage`, runs
// `command_buffer`, signals `signal_semaphore` and, if given, `fence`. The
// same semaphore on both sides, or a command buffer still locked for
// recording, stops the program with "vutex poisoned". The stage mask comes
// by reference: the submit info points at the caller's (a constant's, say)
// instead of at a copy.
[[nodiscard, gnu::always_inline]] inline std::expected<void, error::QueueSubmitError> submit_one(
    const Queue& queue, const sync::semaphore::Semaphore& wait_semaphore, const VkPipelineStageFlags& wait_stage,
    const command::buffer::CommandBuffer& command_buffer, const sync::semaphore::Semaphore& signal_semaphore,
    const sync::fence::Fence* fence = nullptr) {
    using util::sync::inner::VutexSlotGuard;
    // The guards point the submit info at the handles in the objects' own
    // Vutex cells, without copying them, and release through it.
    VkResult result;
    {
        VkSubmitInfo info;
        detail::one_batch(info, 1, &wait_stage, 1);
        const VutexSlotGuard wait(wait_semaphore.vutex(), info.pWaitSemaphores);
        const VutexSlotGuard buffer(command_buffer.vutex(), info.pCommandBuffers);
        const VutexSlotGuard signal(signal_semaphore.vutex(), info.pSignalSemaphores);
        result = detail::submit_code(queue, 1, &info, fence);
    }
    return detail::submit_result(result);
}

// The same, always signalling `fence`: the submission then needs no branch
// for a submission without one.
[[nodiscard, gnu::always_inline]] inline std::expected<void, error::QueueSubmitError> submit_one(
    const Queue& queue, const sync::semaphore::Semaphore& wait_semaphore, const VkPipelineStageFlags& wait_stage,
    const command::buffer::CommandBuffer& command_buffer, const sync::semaphore::Semaphore& signal_semaphore,
    const sync::fence::Fence& fence) {
    return submit_one(queue, wait_semaphore, wait_stage, command_buffer, signal_semaphore, &fence);
}

// One batch of only `command_buffer`, signalling `fence` if given.
[[nodiscard]] inline std::expected<void, error::QueueSubmitError> submit_one_fence_only(
    const Queue& queue, const command::buffer::CommandBuffer& command_buffer,
    const sync::fence::Fence* fence = nullptr) {
    VkResult result;
    {
        VkSubmitInfo info;
        detail::one_batch(info, 0, nullptr, 0);
        info.pWaitSemaphores = nullptr;
        info.pSignalSemaphores = nullptr;
        const util::sync::inner::VutexSlotGuard buffer(command_buffer.vutex(), info.pCommandBuffers);
        result = detail::submit_code(queue, 1, &info, fence);
    }
    return detail::submit_result(result);
}

// A semaphore a batch of `submit_batch` waits for before `stage`: a binary
// semaphore, or a timeline semaphore reaching `value`.
class SemaphoreWait {
public:
    static SemaphoreWait binary(const sync::semaphore::BinarySemaphore& semaphore,
                                VkPipelineStageFlags stage) noexcept {
        return {**semaphore, 0, stage};
    }
    static SemaphoreWait timeline(const sync::semaphore::TimelineSemaphore& semaphore, std::uint64_t value,
                                  VkPipelineStageFlags stage) noexcept {
        return {**semaphore, value, stage};
    }

    const sync::semaphore::Semaphore& semaphore() const noexcept { return semaphore_; }
    std::uint64_t value() const noexcept { return value_; }
    VkPipelineStageFlags stage() const noexcept { return stage_; }

private:
    SemaphoreWait(const sync::semaphore::Semaphore& semaphore, std::uint64_t value,
                  VkPipelineStageFlags stage) noexcept
        : semaphore_(semaphore), value_(value), stage_(stage) {}

    const sync::semaphore::Semaphore& semaphore_;
    std::uint64_t value_;  // not read for a binary semaphore
    VkPipelineStageFlags stage_;
};

// A semaphore a batch signals once its command buffers completed: a binary
// semaphore, or a timeline semaphore set to `value`.
class SemaphoreSignal {
public:
    static SemaphoreSignal binary(const sync::semaphore::BinarySemaphore& semaphore) noexcept {
        return {**semaphore, 0};
    }
    static SemaphoreSignal timeline(const sync::semaphore::TimelineSemaphore& semaphore,
                                    std::uint64_t value) noexcept {
        return {**semaphore, value};
    }

    const sync::semaphore::Semaphore& semaphore() const noexcept { return semaphore_; }
    std::uint64_t value() const noexcept { return value_; }

private:
    SemaphoreSignal(const sync::semaphore::Semaphore& semaphore, std::uint64_t value) noexcept
        : semaphore_(semaphore), value_(value) {}

    const sync::semaphore::Semaphore& semaphore_;
    std::uint64_t value_;  // not read for a binary semaphore
};

// One batch of `submit_batch`: what it waits for, the command buffers it
// runs in order, and what it signals.
struct SubmitBatch {
    std::span<const SemaphoreWait> waits = {};
    std::span<const command::buffer::CommandBuffer* const> command_buffers = {};
    std::span<const SemaphoreSignal> signals = {};
};

// One batch with any number of binary and timeline semaphores, the timeline
// values in a VkTimelineSemaphoreSubmitInfo; signals `fence` too when one is
// given. Locks the wait semaphores, the command buffers and the signal
// semaphores in the batch's order, then the queue and the fence: a handle
// named twice, or a command buffer still locked for recording, stops the
// program with "vutex poisoned".
[[nodiscard]] std::expected<void, error::QueueSubmitError> submit_batch(const Queue& queue, const SubmitBatch& batch,
                                                                 const sync::fence::Fence* fence = nullptr);

// What `present_one` answers with: the present call's overall outcome, or
// the one swapchain's own entry of a per-swapchain results array.
enum class PresentResults : std::uint8_t { Overall, PerSwapchain };

// Presents `image` once `wait_semaphore` is signalled. For `Overall` the
// answer is `Single` with the present call's outcome (suboptimal is a
// success value); for `PerSwapchain` it is `Multiple` with the one
// swapchain's entry, and the call's overall outcome is not used. Inline, so
// that a caller asking for the overall outcome gets it without the variant
// being built and taken apart again.
[[nodiscard]] inline error::QueuePresentMultipleResult present_one(const Queue& queue,
                                                            const sync::semaphore::Semaphore& wait_semaphore,
                                                            const swapchain::image::SwapchainImage& image,
                                                            PresentResults results) {
    return detail::present_locked(
        wait_semaphore, image,
        [&](const swapchain::Swapchain& swapchain, VkPresentInfoKHR& info) -> error::QueuePresentMultipleResult {
            if (results == PresentResults::PerSwapchain) [[unlikely]] {
                return detail::present_per_swapchain(queue, swapchain, info);
            }
            // The swapchain's present step, its code turned into the answer
            // here: the successes in place, a failure out of line.
            const VkResult result = swapchain.present_code(queue, info);
            if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) [[likely]] {
                return error::QueuePresentMultipleResult::Single(error::present_result_value(result != VK_SUCCESS));
            }
            return detail::present_failed(result);
        });
}

// The `Overall` answer of `present_one` as it is, without the variant around
// it: the present call's outcome, suboptimal being a success value. Same
// locks and call.
[[nodiscard, gnu::always_inline]] inline error::QueuePresentResult present_one_overall(
    const Queue& queue, const sync::semaphore::Semaphore& wait_semaphore, const swapchain::image::SwapchainImage& image) {
    return detail::present_overall(detail::present_locked(
        wait_semaphore, image, [&](const swapchain::Swapchain& swapchain, VkPresentInfoKHR& info) {
            return swapchain.present_code(queue, info);
        }));
}

// The same for the image at `index` of `swapchain`, an index its
// `acquire_next` gave: a caller that keeps the acquired index need not look
// the image up.
[[nodiscard, gnu::always_inline]] inline error::QueuePresentResult present_one_overall(
    const Queue& queue, const sync::semaphore::Semaphore& wait_semaphore, const swapchain::Swapchain& swapchain,
    const std::uint32_t& index) {
    return detail::present_overall(detail::present_locked(
        wait_semaphore, swapchain, index, [&](const swapchain::Swapchain& locked, VkPresentInfoKHR& info) {
            return locked.present_code(queue, info);
        }));
}

}  // namespace brindok_core::queue
