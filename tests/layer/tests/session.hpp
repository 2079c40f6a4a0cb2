// A raw Vulkan instance and device for the layer's tests, reached through the
// loader opened by name, as the programs do.
#pragma once

#include <vulkan/vulkan_core.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace gorlet::test::layer {

class Session {
public:
    struct Options {
        std::vector<const char*> layers = {};
        std::vector<const char*> instance_extensions = {};
        std::vector<const char*> device_extensions = {};
        // Counts validation errors through VK_EXT_debug_utils.
        bool count_validation_errors = false;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<Session>, std::string> create(const Options& options);
    ~Session();

    template <class Pfn>
    Pfn instance_function(const char* name) const {
        return reinterpret_cast<Pfn>(get_instance_proc_addr_(instance_, name));
    }
    template <class Pfn>
    Pfn device_function(const char* name) const {
        return reinterpret_cast<Pfn>(get_device_proc_addr_(device_, name));
    }

    // Destroys the device and then the instance now instead of at the end.
    void destroy();

    [[nodiscard]] VkInstance instance() const { return instance_; }
    [[nodiscard]] VkPhysicalDevice physical_device() const { return physical_device_; }
    [[nodiscard]] uint32_t queue_family() const { return queue_family_; }
    [[nodiscard]] VkDevice device() const { return device_; }
    [[nodiscard]] VkQueue queue() const { return queue_; }
    [[nodiscard]] int validation_errors() const { return validation_errors_; }
    // The first validation error message, for failure output.
    [[nodiscard]] const std::string& first_validation_error() const { return first_validation_error_; }

private:
    Session() = default;
    static VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT types,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

    PFN_vkGetInstanceProcAddr get_instance_proc_addr_ = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc_addr_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
    uint32_t queue_family_ = 0;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    int validation_errors_ = 0;
    std::string first_validation_error_;
};

}  // namespace gorlet::test::layer
