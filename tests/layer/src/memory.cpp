// Hooks that stand between a wrapper and the next layer: the made-up memory
// types, and the layer's own (empty) device extension list.
#include "tests/layer/src/commands.hpp"
#include "tests/layer/src/control.hpp"
#include "tests/layer/src/dispatch.hpp"

#include <cstring>

namespace gorlet::test::layer {

namespace {

void report(const MemoryTypes& memory, VkPhysicalDeviceMemoryProperties& properties) {
    properties.memoryTypeCount = memory.count;
    for (uint32_t i = 0; i < VK_MAX_MEMORY_TYPES; ++i)
        properties.memoryTypes[i] = i < memory.count ? memory.types[i] : VkMemoryType{};
}

// The driver's type that backs a made-up one: the first with all its
// property flags, else the first type there is.
uint32_t real_type_index(const VkPhysicalDeviceMemoryProperties& real, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < real.memoryTypeCount; ++i)
        if ((real.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return 0;
}

// With made-up types, every resource may use any of them.
void report_type_bits(VkMemoryRequirements* requirements) {
    if (const auto memory = memory_types(); memory && requirements != nullptr)
        requirements->memoryTypeBits = memory->type_bits;
}

VkMemoryRequirements* requirements_of(VkMemoryRequirements2* requirements) {
    return requirements != nullptr ? &requirements->memoryRequirements : nullptr;
}

}  // namespace

void hook_vkGetPhysicalDeviceMemoryProperties(PFN_vkGetPhysicalDeviceMemoryProperties next, VkPhysicalDevice physicalDevice,
                                              VkPhysicalDeviceMemoryProperties* pMemoryProperties) {
    next(physicalDevice, pMemoryProperties);
    if (const auto memory = memory_types(); memory && pMemoryProperties != nullptr) report(*memory, *pMemoryProperties);
}

void hook_vkGetPhysicalDeviceMemoryProperties2(PFN_vkGetPhysicalDeviceMemoryProperties2 next, VkPhysicalDevice physicalDevice,
                                               VkPhysicalDeviceMemoryProperties2* pMemoryProperties) {
    next(physicalDevice, pMemoryProperties);
    if (const auto memory = memory_types(); memory && pMemoryProperties != nullptr)
        report(*memory, pMemoryProperties->memoryProperties);
}

void hook_vkGetBufferMemoryRequirements(PFN_vkGetBufferMemoryRequirements next, VkDevice device, VkBuffer buffer,
                                        VkMemoryRequirements* pMemoryRequirements) {
    next(device, buffer, pMemoryRequirements);
    report_type_bits(pMemoryRequirements);
}

void hook_vkGetBufferMemoryRequirements2(PFN_vkGetBufferMemoryRequirements2 next, VkDevice device,
                                         const VkBufferMemoryRequirementsInfo2* pInfo,
                                         VkMemoryRequirements2* pMemoryRequirements) {
    next(device, pInfo, pMemoryRequirements);
    report_type_bits(requirements_of(pMemoryRequirements));
}

void hook_vkGetImageMemoryRequirements(PFN_vkGetImageMemoryRequirements next, VkDevice device, VkImage image,
                                       VkMemoryRequirements* pMemoryRequirements) {
    next(device, image, pMemoryRequirements);
    report_type_bits(pMemoryRequirements);
}

void hook_vkGetImageMemoryRequirements2(PFN_vkGetImageMemoryRequirements2 next, VkDevice device,
                                        const VkImageMemoryRequirementsInfo2* pInfo,
                                        VkMemoryRequirements2* pMemoryRequirements) {
    next(device, pInfo, pMemoryRequirements);
    report_type_bits(requirements_of(pMemoryRequirements));
}

// An allocation from a made-up type is made from the driver's type that has
// its flags; the record keeps the index the caller chose.
VkResult hook_vkAllocateMemory(PFN_vkAllocateMemory next, VkDevice device, const VkMemoryAllocateInfo* pAllocateInfo,
                               const VkAllocationCallbacks* pAllocator, VkDeviceMemory* pMemory) {
    const auto memory = memory_types();
    if (!memory || pAllocateInfo == nullptr || pAllocateInfo->memoryTypeIndex >= memory->count)
        return next(device, pAllocateInfo, pAllocator, pMemory);
    VkMemoryAllocateInfo translated = *pAllocateInfo;
    translated.memoryTypeIndex = real_type_index(device_memory_properties(device),
                                                 memory->types[pAllocateInfo->memoryTypeIndex].propertyFlags);
    return next(device, &translated, pAllocator, pMemory);
}

// The layer adds no device extensions of its own.
VkResult hook_vkEnumerateDeviceExtensionProperties(PFN_vkEnumerateDeviceExtensionProperties next,
                                                   VkPhysicalDevice physicalDevice, const char* pLayerName,
                                                   uint32_t* pPropertyCount, VkExtensionProperties* pProperties) {
    if (pLayerName != nullptr && std::strcmp(pLayerName, layer_name) == 0) {
        *pPropertyCount = 0;
        return VK_SUCCESS;
    }
    return next(physicalDevice, pLayerName, pPropertyCount, pProperties);
}

}  // namespace gorlet::test::layer
