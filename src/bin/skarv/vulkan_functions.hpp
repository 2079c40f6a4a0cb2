// The Vulkan loader opened by name and the entry points the baseline calls,
// fetched into plain tables: instance-level ones through
// vkGetInstanceProcAddr, device-level ones through vkGetDeviceProcAddr, so
// that every per-frame call goes straight to the driver and not through the
// loader's trampolines.
#pragma once

#include <array>

#include <vulkan/vulkan.h>

namespace skarv {

// Names of the loader library opened at start, tried in order. On macOS
// loader installs always carry the versioned name; the plain one can be
// missing.
#ifdef __APPLE__
inline constexpr std::array LOADER_NAMES{"libvulkan.dylib", "libvulkan.1.dylib"};
#else
inline constexpr std::array LOADER_NAMES{"libvulkan.so.1"};
#endif
inline constexpr const char* LOADER_NAME = LOADER_NAMES[0];

// The opened loader and its one global entry point. The only owner of the
// library: it closes it when it goes, which the program arranges to be after
// the summary, when no Vulkan object is left.
class Loader {
public:
    // Stops the program with "Could not create entry" when the library or
    // its vkGetInstanceProcAddr is missing.
    [[nodiscard]] static Loader open();

    Loader() = default;
    Loader(Loader&& other) noexcept;
    Loader& operator=(Loader&& other) noexcept;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;

private:
    void* library_ = nullptr;
};

// Each table lists its entry points once; `load` fills every one of them and
// stops the program naming the first one the implementation does not give.

#define SKARV_GLOBAL_FUNCTIONS(X) X(vkCreateInstance)

#define SKARV_INSTANCE_FUNCTIONS(X)            \
    X(vkDestroyInstance)                       \
    X(vkEnumeratePhysicalDevices)              \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkGetPhysicalDeviceMemoryProperties)     \
    X(vkCreateDevice)                          \
    X(vkGetDeviceProcAddr)

#define SKARV_SURFACE_FUNCTIONS(X)              \
    X(vkDestroySurfaceKHR)                      \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)     \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)     \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#define SKARV_DEVICE_FUNCTIONS(X)    \
    X(vkDestroyDevice)               \
    X(vkGetDeviceQueue)              \
    X(vkDeviceWaitIdle)              \
    X(vkCreateImageView)             \
    X(vkDestroyImageView)            \
    X(vkCreateImage)                 \
    X(vkDestroyImage)                \
    X(vkGetImageMemoryRequirements)  \
    X(vkAllocateMemory)              \
    X(vkFreeMemory)                  \
    X(vkBindImageMemory)             \
    X(vkCreateFence)                 \
    X(vkDestroyFence)                \
    X(vkWaitForFences)               \
    X(vkResetFences)                 \
    X(vkCreateSemaphore)             \
    X(vkDestroySemaphore)            \
    X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool)          \
    X(vkAllocateCommandBuffers)      \
    X(vkFreeCommandBuffers)          \
    X(vkCreateRenderPass)            \
    X(vkDestroyRenderPass)           \
    X(vkCreateFramebuffer)           \
    X(vkDestroyFramebuffer)          \
    X(vkCreateBuffer)                \
    X(vkDestroyBuffer)               \
    X(vkGetBufferMemoryRequirements) \
    X(vkBindBufferMemory)            \
    X(vkMapMemory)                   \
    X(vkUnmapMemory)                 \
    X(vkFlushMappedMemoryRanges)     \
    X(vkCreateDescriptorPool)        \
    X(vkDestroyDescriptorPool)       \
    X(vkCreateDescriptorSetLayout)   \
    X(vkDestroyDescriptorSetLayout)  \
    X(vkAllocateDescriptorSets)      \
    X(vkUpdateDescriptorSets)        \
    X(vkCreateShaderModule)          \
    X(vkDestroyShaderModule)         \
    X(vkCreatePipelineLayout)        \
    X(vkDestroyPipelineLayout)       \
    X(vkCreateGraphicsPipelines)     \
    X(vkDestroyPipeline)             \
    X(vkQueueSubmit)                 \
    X(vkResetCommandBuffer)          \
    X(vkBeginCommandBuffer)          \
    X(vkEndCommandBuffer)            \
    X(vkCmdPipelineBarrier)          \
    X(vkCmdBeginRenderPass)          \
    X(vkCmdEndRenderPass)            \
    X(vkCmdBindDescriptorSets)       \
    X(vkCmdBindPipeline)             \
    X(vkCmdBindVertexBuffers)        \
    X(vkCmdBindIndexBuffer)          \
    X(vkCmdPushConstants)            \
    X(vkCmdDrawIndexed)

#define SKARV_SWAPCHAIN_FUNCTIONS(X) \
    X(vkCreateSwapchainKHR)          \
    X(vkDestroySwapchainKHR)         \
    X(vkGetSwapchainImagesKHR)       \
    X(vkAcquireNextImageKHR)         \
    X(vkQueuePresentKHR)

#define SKARV_DECLARE_FUNCTION(name) PFN_##name name = nullptr;

// Entry points that need no instance (looked up with a null instance).
struct GlobalFunctions {
    SKARV_GLOBAL_FUNCTIONS(SKARV_DECLARE_FUNCTION)
    [[nodiscard]] static GlobalFunctions load(const Loader& loader);
};

struct InstanceFunctions {
    SKARV_INSTANCE_FUNCTIONS(SKARV_DECLARE_FUNCTION)
    [[nodiscard]] static InstanceFunctions load(const Loader& loader, VkInstance instance);
};

// VK_KHR_surface.
struct SurfaceFunctions {
    SKARV_SURFACE_FUNCTIONS(SKARV_DECLARE_FUNCTION)
    [[nodiscard]] static SurfaceFunctions load(const Loader& loader, VkInstance instance);
};

struct DeviceFunctions {
    SKARV_DEVICE_FUNCTIONS(SKARV_DECLARE_FUNCTION)
    [[nodiscard]] static DeviceFunctions load(const InstanceFunctions& instance, VkDevice device);
};

// VK_KHR_swapchain.
struct SwapchainFunctions {
    SKARV_SWAPCHAIN_FUNCTIONS(SKARV_DECLARE_FUNCTION)
    [[nodiscard]] static SwapchainFunctions load(const InstanceFunctions& instance, VkDevice device);
};

#undef SKARV_DECLARE_FUNCTION

}  // namespace skarv
