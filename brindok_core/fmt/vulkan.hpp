// {fmt} formatters for the Vulkan types the library renders (`VkResult`,
// `VkMemoryType`, the descriptor and render pass records, …), in the
// library's renderings. Opt-in: no other header of the library declares a
// formatter of a Vulkan type, so a program may define its own instead; one
// that includes this header takes these.
#pragma once

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/set/update.hpp"
#include "brindok_core/physical_device/enumerate.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/vk_result.hpp"

namespace brindok_core::util::fmt {

// The formatter of a Vulkan type as that of its `VkValue`.
template <class T>
struct VulkanFormatter : ::fmt::formatter<VkValue<T>> {
    auto format(const T& value, ::fmt::format_context& ctx) const {
        return ::fmt::formatter<VkValue<T>>::format(VkValue<T>{value}, ctx);
    }
};

}  // namespace brindok_core::util::fmt

#define BRINDOK_VULKAN_FORMATTER(type)                                            \
    template <>                                                                   \
    struct fmt::formatter<type> : brindok_core::util::fmt::VulkanFormatter<type> {}

BRINDOK_VULKAN_FORMATTER(VkResult);
BRINDOK_VULKAN_FORMATTER(VkPhysicalDeviceType);
BRINDOK_VULKAN_FORMATTER(VkPhysicalDeviceLimits);
BRINDOK_VULKAN_FORMATTER(VkPhysicalDeviceSparseProperties);
BRINDOK_VULKAN_FORMATTER(VkMemoryType);
BRINDOK_VULKAN_FORMATTER(VkMemoryHeap);
BRINDOK_VULKAN_FORMATTER(VkDescriptorBufferInfo);
BRINDOK_VULKAN_FORMATTER(VkDescriptorImageInfo);
BRINDOK_VULKAN_FORMATTER(VkWriteDescriptorSetInlineUniformBlockEXT);
BRINDOK_VULKAN_FORMATTER(VkWriteDescriptorSet);
BRINDOK_VULKAN_FORMATTER(VkCopyDescriptorSet);
BRINDOK_VULKAN_FORMATTER(VkAttachmentDescription);
BRINDOK_VULKAN_FORMATTER(VkAttachmentReference);
BRINDOK_VULKAN_FORMATTER(VkSubpassDescription);

#undef BRINDOK_VULKAN_FORMATTER
