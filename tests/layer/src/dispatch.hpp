// The layer's view of the chain below it: the next layer's entry points for
// each instance and device, found through the dispatchable handle.
#pragma once

#include "tests/layer/src/vulkan.hpp"

namespace gorlet::test::layer {

inline constexpr const char* layer_name = "VK_LAYER_GORLET_test";

// Next entry points of the instance that a VkInstance or VkPhysicalDevice
// belongs to, indexed by the command's instance slot.
const PFN_vkVoidFunction* instance_commands(const void* dispatchable);
// Next entry points of the device that a VkDevice, VkQueue or
// VkCommandBuffer belongs to, indexed by the command's device slot.
const PFN_vkVoidFunction* device_commands(const void* dispatchable);
// The memory properties the driver reported for the device's physical device.
const VkPhysicalDeviceMemoryProperties& device_memory_properties(const void* dispatchable);

}  // namespace gorlet::test::layer
