#include "brindok_core/queue/submit.hpp"

#include <optional>
#include <vector>

#include "brindok_core/device/device.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/util/sync.hpp"

namespace brindok_core::queue {
namespace {

using util::sync::inner::lock_or_stop;

VkSubmitInfo one_batch(std::uint32_t wait_count, const VkSemaphore* wait_semaphores,
                       const VkPipelineStageFlags* wait_stages, const VkCommandBuffer* command_buffer,
                       std::uint32_t signal_count, const VkSemaphore* signal_semaphores) noexcept {
    return VkSubmitInfo{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = wait_count,
        .pWaitSemaphores = wait_semaphores,
        .pWaitDstStageMask = wait_stages,
        .commandBufferCount = 1,
        .pCommandBuffers = command_buffer,
        .signalSemaphoreCount = signal_count,
        .pSignalSemaphores = signal_semaphores,
    };
}

QueuePresentResult present_result(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return QueuePresentResultValue::SUCCESS;
        case VK_SUBOPTIMAL_KHR: return QueuePresentResultValue::SUBOPTIMAL_KHR;
        default: return std::unexpected(QueuePresentError::from(result));
    }
}

}  // namespace

std::expected<void, QueueSubmitError> submit(const Queue& queue, std::span<const VkSubmitInfo> infos,
                                             const sync::Fence* fence) {
    VkResult result;
    {
        // Released in reverse: the fence, then the queue.
        const auto locked_queue = lock_or_stop(queue.vutex());
        std::optional<util::sync::inner::VutexGuard<VkFence>> locked_fence;
        if (fence != nullptr) locked_fence.emplace(lock_or_stop(fence->vutex()));
        result = queue.device()->table().vkQueueSubmit(
            *locked_queue, static_cast<std::uint32_t>(infos.size()), infos.data(),
            locked_fence ? **locked_fence : VK_NULL_HANDLE);
    }
    if (result != VK_SUCCESS) [[unlikely]] {
        return std::unexpected(QueueSubmitError::from(result));
    }
    return {};
}

std::expected<void, QueueSubmitError> submit_one(const Queue& queue,
                                                 const sync::Semaphore& wait_semaphore,
                                                 VkPipelineStageFlags wait_stage,
                                                 const command::CommandBuffer& command_buffer,
                                                 const sync::Semaphore& signal_semaphore,
                                                 const sync::Fence* fence) {
    // The guards point into the objects' own Vutex cells, so the submit info
    // can point at the handles without copying them.
    const auto wait = lock_or_stop(wait_semaphore.vutex());
    const auto buffer = lock_or_stop(command_buffer.vutex());
    const auto signal = lock_or_stop(signal_semaphore.vutex());
    const VkSubmitInfo info = one_batch(1, &*wait, &wait_stage, &*buffer, 1, &*signal);
    return submit(queue, std::span(&info, 1), fence);
}

std::expected<void, QueueSubmitError> submit_one_fence_only(const Queue& queue,
                                                            const command::CommandBuffer& command_buffer,
                                                            const sync::Fence* fence) {
    const auto buffer = lock_or_stop(command_buffer.vutex());
    const VkSubmitInfo info = one_batch(0, nullptr, nullptr, &*buffer, 0, nullptr);
    return submit(queue, std::span(&info, 1), fence);
}

QueuePresentMultipleResult present_one(const Queue& queue, const sync::Semaphore& wait_semaphore,
                                       const swapchain::SwapchainImage& image,
                                       bool per_swapchain_results) {
    const swapchain::Swapchain& swapchain = *image.swapchain();
    // Released in reverse: the swapchain, then the semaphore.
    const auto wait = lock_or_stop(wait_semaphore.vutex());
    const auto locked_swapchain = lock_or_stop(swapchain.vutex());
    const std::uint32_t index = image.index();
    VkPresentInfoKHR info{
        .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &*wait,
        .swapchainCount = 1,
        .pSwapchains = &*locked_swapchain,
        .pImageIndices = &index,
        .pResults = nullptr,
    };
    if (per_swapchain_results) {
        VkResult result = VK_SUCCESS;
        info.pResults = &result;
        (void)swapchain.present(queue, info);
        return QueuePresentMultipleResult::Multiple({present_result(result)});
    }
    const auto presented = swapchain.present(queue, info);
    if (!presented) return QueuePresentMultipleResult::Single(std::unexpected(presented.error()));
    return QueuePresentMultipleResult::Single(error::present_result_value(*presented));
}

}  // namespace brindok_core::queue
