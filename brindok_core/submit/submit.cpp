/*
 * Carries out the submissions and presentations that are not inlined, and turns their result codes
 * into values or errors. Submissions end in the shared `detail::submit_code`, which locks the
 * queue and then the fence; a batch first locks its own semaphores and command buffers and keeps
 * them locked across that call. The present helpers take no locks of their own and work on an info
 * whose handles the caller has already locked.
 */
#include "brindok_core/submit/submit.hpp"

#include "brindok_core/swapchain/swapchain.hpp"

namespace brindok_core::queue {
namespace {

// Suboptimal counts as success because the image was still presented; every code other than these
// two becomes an error.
error::QueuePresentResult present_result(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return error::QueuePresentResultValue::SUCCESS;
        case VK_SUBOPTIMAL_KHR: return error::QueuePresentResultValue::SUBOPTIMAL_KHR;
        default: return std::unexpected(error::QueuePresentError::from(result));
    }
}

}  // namespace

namespace detail {

error::QueuePresentMultipleResult present_per_swapchain(const Queue& queue, const swapchain::Swapchain& swapchain,
                                                 VkPresentInfoKHR info) {
    // `info` is this function's own copy, so pointing it at a local leaves the caller's info
    // untouched. The entry is read only after the present call has returned.
    VkResult result = VK_SUCCESS;
    info.pResults = &result;
    (void)swapchain.present(queue, info);
    return error::QueuePresentMultipleResult::Multiple({present_result(result)});
}

error::QueuePresentMultipleResult present_failed(VkResult result) {
    return error::QueuePresentMultipleResult::Single(std::unexpected(error::QueuePresentError::from(result)));
}

error::QueuePresentError present_error(VkResult result) {
    return error::QueuePresentError::from(result);
}

}  // namespace detail

std::expected<void, error::QueueSubmitError> submit(const Queue& queue, std::span<const VkSubmitInfo> infos,
                                             const sync::fence::Fence* fence) {
    // An empty span still reaches vkQueueSubmit with a count of 0, which signals the fence if one
    // is given.
    return detail::submit_result(
        detail::submit_code(queue, static_cast<std::uint32_t>(infos.size()), infos.data(), fence));
}

std::expected<void, error::QueueSubmitError> submit_batch(const Queue& queue, const SubmitBatch& batch,
                                                   const sync::fence::Fence* fence) {
    using util::sync::inner::lock_or_stop;
    using util::sync::inner::VutexGuard;
    // The guards first, in the system's order; the arrays Vulkan reads are
    // copies of the guarded handles, made while the guards are held.
    std::vector<VutexGuard<VkSemaphore>> wait_guards;
    std::vector<VutexGuard<VkCommandBuffer>> buffer_guards;
    std::vector<VutexGuard<VkSemaphore>> signal_guards;
    // Room for every guard is made up front, so adding one never relocates guards that already
    // hold locks.
    wait_guards.reserve(batch.waits.size());
    buffer_guards.reserve(batch.command_buffers.size());
    signal_guards.reserve(batch.signals.size());
    std::vector<VkSemaphore> wait_semaphores, signal_semaphores;
    std::vector<std::uint64_t> wait_values, signal_values;
    std::vector<VkPipelineStageFlags> wait_stages;
    std::vector<VkCommandBuffer> command_buffers;
    // The three wait arrays run in parallel, one entry per wait. Binary semaphores add their
    // unused 0 too, since Vulkan matches values to semaphores by index: a binary wait followed by
    // a timeline wait for 7 gives {0, 7}.
    for (const SemaphoreWait& wait : batch.waits) {
        wait_semaphores.push_back(*wait_guards.emplace_back(lock_or_stop(wait.semaphore().vutex())));
        wait_values.push_back(wait.value());
        wait_stages.push_back(wait.stage());
    }
    // The pointers are dereferenced unchecked, so none may be null.
    for (const command::buffer::CommandBuffer* buffer : batch.command_buffers) {
        command_buffers.push_back(*buffer_guards.emplace_back(lock_or_stop(buffer->vutex())));
    }
    for (const SemaphoreSignal& signal : batch.signals) {
        signal_semaphores.push_back(*signal_guards.emplace_back(lock_or_stop(signal.semaphore().vutex())));
        signal_values.push_back(signal.value());
    }
    // Built after the loops because growing a vector can move its data. It must outlive the
    // submission, which reaches it through pNext.
    const VkTimelineSemaphoreSubmitInfo values{
        .sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreValueCount = static_cast<std::uint32_t>(wait_values.size()),
        .pWaitSemaphoreValues = wait_values.data(),
        .signalSemaphoreValueCount = static_cast<std::uint32_t>(signal_values.size()),
        .pSignalSemaphoreValues = signal_values.data(),
    };
    const VkSubmitInfo info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = &values,
        .waitSemaphoreCount = static_cast<std::uint32_t>(wait_semaphores.size()),
        .pWaitSemaphores = wait_semaphores.data(),
        .pWaitDstStageMask = wait_stages.data(),
        .commandBufferCount = static_cast<std::uint32_t>(command_buffers.size()),
        .pCommandBuffers = command_buffers.data(),
        .signalSemaphoreCount = static_cast<std::uint32_t>(signal_semaphores.size()),
        .pSignalSemaphores = signal_semaphores.data(),
    };
    // The queue and fence locks end inside `submit_code`; the batch's guards last until this
    // function returns.
    return detail::submit_result(detail::submit_code(queue, 1, &info, fence));
}

}  // namespace brindok_core::queue
