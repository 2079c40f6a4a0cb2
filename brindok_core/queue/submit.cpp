/*
 * Turns the VkResult of a present call into typed results and passes submissions on to the step
 * that locks. A present answer is either one entry for the swapchain or a single failure for the
 * whole call.
 */
#include "brindok_core/queue/submit.hpp"

#include "brindok_core/swapchain/swapchain.hpp"

namespace brindok_core::queue {
namespace {

error::QueuePresentResult present_result(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return error::QueuePresentResultValue::SUCCESS;
        // Suboptimal is a positive code and the image was still presented, so it stays a value;
        // codes other than these two become errors.
        case VK_SUBOPTIMAL_KHR: return error::QueuePresentResultValue::SUBOPTIMAL_KHR;
        default: return std::unexpected(error::QueuePresentError::from(result));
    }
}

}  // namespace

namespace detail {

error::QueuePresentMultipleResult present_per_swapchain(const Queue& queue, const swapchain::Swapchain& swapchain,
                                                 VkPresentInfoKHR info) {
    VkResult result = VK_SUCCESS;
    // There is room for one result, so info must name exactly one swapchain. info is a copy, so
    // the pointer to this local does not reach the caller's structure.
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
    return detail::submit_locked(queue, static_cast<std::uint32_t>(infos.size()), infos.data(), fence);
}

}  // namespace brindok_core::queue
