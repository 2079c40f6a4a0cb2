// A raw Vulkan instance on a loader opened at run time, for the surface
// tests: it creates the instance with the extensions a test names and
// answers the questions the tests ask about a surface.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>

#include <vulkan/vulkan_core.h>

namespace brindok_window::test {

class RawInstance {
public:
    static std::expected<RawInstance, std::string> create(std::initializer_list<const char*> extensions);

    RawInstance(RawInstance&& other) noexcept;
    RawInstance& operator=(RawInstance&&) = delete;
    RawInstance(const RawInstance&) = delete;
    RawInstance& operator=(const RawInstance&) = delete;
    ~RawInstance();

    [[nodiscard]] PFN_vkGetInstanceProcAddr get_instance_proc_addr() const { return get_instance_proc_addr_; }
    [[nodiscard]] VkInstance handle() const { return instance_; }

    // True when some queue family of the first physical device can present
    // to `surface`.
    [[nodiscard]] bool presents_to(VkSurfaceKHR surface) const;
    // The surface's current extent as the driver reads it from the window.
    [[nodiscard]] std::optional<VkExtent2D> current_extent(VkSurfaceKHR surface) const;
    // How many formats the driver offers for `surface`; to answer, it asks
    // the window system, so this fails for a surface made of wrong handles.
    [[nodiscard]] std::optional<std::uint32_t> format_count(VkSurfaceKHR surface) const;
    void destroy_surface(VkSurfaceKHR surface,
                         const VkAllocationCallbacks* allocation_callbacks = nullptr) const;

private:
    RawInstance() = default;

    void* library_ = nullptr;
    PFN_vkGetInstanceProcAddr get_instance_proc_addr_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
    std::uint32_t queue_family_count_ = 0;
    PFN_vkDestroyInstance destroy_instance_ = nullptr;
    PFN_vkDestroySurfaceKHR destroy_surface_ = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR surface_support_ = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR surface_capabilities_ = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR surface_formats_ = nullptr;
};

// Host allocation callbacks that count the calls Vulkan makes through them.
struct CountingAllocator {
    int allocations = 0;
    int frees = 0;

    [[nodiscard]] VkAllocationCallbacks callbacks();
};

}  // namespace brindok_window::test
