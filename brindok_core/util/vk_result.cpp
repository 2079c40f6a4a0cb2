/*
 * Turns VkResult codes into text for messages, from the most readable form available down to the
 * bare number. A switch holds the fixed descriptions; the `VkValue` formatter skips them and tries
 * the name, then the number, while the `ResultDescription` formatter tries description, name and
 * number in that order. VK_TIMEOUT (2) therefore reads "TIMEOUT" through the first and as a full
 * sentence through the second.
 */
#include "brindok_core/util/vk_result.hpp"

#include <cstdint>

namespace brindok_core::util {

// The views point at string literals, so a caller may keep them for as long as the program runs.
std::optional<std::string_view> vk_result_text(VkResult result) {
    switch (result) {
        case VK_SUCCESS: return "Command completed successfully";
        case VK_NOT_READY: return "A fence or query has not yet completed";
        case VK_TIMEOUT: return "A wait operation has not completed in the specified time";
        case VK_EVENT_SET: return "An event is signaled";
        case VK_EVENT_RESET: return "An event is unsignaled";
        case VK_INCOMPLETE: return "A return array was too small for the result";
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "A host memory allocation has failed";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "A device memory allocation has failed";
        case VK_ERROR_INITIALIZATION_FAILED: return "Initialization of a object has failed";
        case VK_ERROR_DEVICE_LOST:
            return "The logical device has been lost. See <<devsandqueues-lost-device>>";
        case VK_ERROR_MEMORY_MAP_FAILED: return "Mapping of a memory object has failed";
        case VK_ERROR_LAYER_NOT_PRESENT: return "Layer specified does not exist";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "Extension specified does not exist";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "Requested feature is not available on this device";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "Unable to find a Vulkan driver";
        case VK_ERROR_TOO_MANY_OBJECTS: return "Too many objects of the type have already been created";
        case VK_ERROR_FORMAT_NOT_SUPPORTED: return "Requested format is not supported on this device";
        case VK_ERROR_FRAGMENTED_POOL:
            return "A requested pool allocation has failed due to fragmentation of the pool's memory";
        case VK_ERROR_UNKNOWN:
            return "An unknown error has occurred, due to an implementation or application bug";
        // Returning no text, rather than a general phrase, is what lets the `ResultDescription`
        // formatter go on to the code's name.
        default: return std::nullopt;
    }
}

}  // namespace brindok_core::util

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkResult>>::format(
    brindok_core::util::fmt::VkValue<VkResult> vk,
                                                               fmt::format_context& ctx) const {
    VkResult result = vk.value;
    if (auto name = brindok_core::util::vk_result_name(result)) {
        return fmt::format_to(ctx.out(), "{}", *name);
    }
    // The cast picks the signed decimal form, so a negative code keeps its minus sign.
    return fmt::format_to(ctx.out(), "{}", static_cast<std::int32_t>(result));
}

fmt::format_context::iterator fmt::formatter<brindok_core::util::ResultDescription>::format(
    brindok_core::util::ResultDescription description, fmt::format_context& ctx) const {
    // The description has to be tried before the name: codes with a text have a name too, and the
    // name would hide it.
    if (auto text = brindok_core::util::vk_result_text(description.result)) {
        return fmt::format_to(ctx.out(), "{}", *text);
    }
    // A named code would otherwise read as a bare number ("-1000011001").
    if (auto name = brindok_core::util::vk_result_name(description.result)) {
        return fmt::format_to(ctx.out(), "{}", *name);
    }
    // Last resort, so that a code with neither text nor name can still be identified: 12345 prints
    // as "12345".
    return fmt::format_to(ctx.out(), "{}", static_cast<std::int32_t>(description.result));
}
