// Handing work to the device and images to the presentation engine through
// a queue. Each operation locks every externally synchronised handle it
// touches for the duration of the Vulkan call, always in the same order:
// submission takes the wait semaphore, the command buffer, the signal
// semaphore, the queue and the fence; presentation the wait semaphore, the
// swapchain and the queue. Every lock is released before returning.
#pragma once

#include <expected>
#include <span>

#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"

namespace brindok_core::queue {

// vkQueueSubmit of ready `infos` (whose handles the caller has locked) under
// the queue's lock, then `fence`'s, when one is given; without a fence
// VK_NULL_HANDLE is passed.
[[nodiscard]] std::expected<void, QueueSubmitError> submit(const Queue& queue,
                                                           std::span<const VkSubmitInfo> infos,
                                                           const sync::Fence* fence = nullptr);

// One batch: waits for `wait_semaphore` at `wait_stage`, runs
// `command_buffer`, signals `signal_semaphore` and, if given, `fence`. The
// same semaphore on both sides, or a command buffer still locked for
// recording, stops the program with "vutex poisoned".
[[nodiscard]] std::expected<void, QueueSubmitError> submit_one(
    const Queue& queue, const sync::Semaphore& wait_semaphore, VkPipelineStageFlags wait_stage,
    const command::CommandBuffer& command_buffer, const sync::Semaphore& signal_semaphore,
    const sync::Fence* fence = nullptr);

// One batch of only `command_buffer`, signalling `fence` if given.
[[nodiscard]] std::expected<void, QueueSubmitError> submit_one_fence_only(
    const Queue& queue, const command::CommandBuffer& command_buffer,
    const sync::Fence* fence = nullptr);

// Presents `image` once `wait_semaphore` is signalled. Without
// per-swapchain results the answer is `Single` with the present call's
// outcome (suboptimal is a success value); with them it is `Multiple` with
// the one swapchain's entry, and the call's overall outcome is not used.
[[nodiscard]] QueuePresentMultipleResult present_one(const Queue& queue,
                                                     const sync::Semaphore& wait_semaphore,
                                                     const swapchain::SwapchainImage& image,
                                                     bool per_swapchain_results);

}  // namespace brindok_core::queue
