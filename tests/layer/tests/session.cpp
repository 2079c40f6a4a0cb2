/*
 * Builds a Vulkan instance, an optional debug messenger and a device with one graphics queue, and
 * tears them down again. Session::create fills a heap-allocated Session step by step, so an early
 * error return drops the unique_ptr and the destructor's destroy() releases whatever exists by
 * then, judging by which handles are non-null. Entry points are fetched by name when needed, and
 * device_function works only after both get_device_proc_addr_ and device_ are set. The messenger
 * holds a raw pointer to the Session, so the object must keep its address while the messenger
 * exists.
 */
#include "tests/layer/tests/session.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

namespace gorlet::test::layer {

namespace {

// Opened once and never closed: instances may outlive any one test.
PFN_vkGetInstanceProcAddr open_loader() {
    // The static runs dlopen once per process. A failure is kept as well, so later calls return
    // null without another try.
    static void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
}

}  // namespace

std::expected<std::unique_ptr<Session>, std::string> Session::create(const Options& options) {
    std::unique_ptr<Session> s(new Session());
    s->get_instance_proc_addr_ = open_loader();
    if (s->get_instance_proc_addr_ == nullptr) return std::unexpected(std::string("cannot open libvulkan.so.1"));

    std::vector<const char*> extensions = options.instance_extensions;
    if (options.count_validation_errors) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    const VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "layer test", 0, "layer test", 0,
                                VK_MAKE_API_VERSION(0, 1, 3, 0)};
    const VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                             nullptr,
                                             0,
                                             &app,
                                             static_cast<uint32_t>(options.layers.size()),
                                             options.layers.data(),
                                             static_cast<uint32_t>(extensions.size()),
                                             extensions.data()};
    // instance_ is still null here, which is how vkGetInstanceProcAddr expects to be asked for
    // global commands such as this one.
    const auto create_instance = s->instance_function<PFN_vkCreateInstance>("vkCreateInstance");
    if (const VkResult r = create_instance(&instance_info, nullptr, &s->instance_); r != VK_SUCCESS)
        return std::unexpected(fmt::format("vkCreateInstance: {}", static_cast<int>(r)));
    s->get_device_proc_addr_ = s->instance_function<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");

    if (options.count_validation_errors) {
        // The messenger is created after the instance and not chained into its create info, so
        // errors raised by vkCreateInstance itself are not counted.
        const VkDebugUtilsMessengerCreateInfoEXT messenger_info{
            VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT, nullptr, 0,
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
            &Session::on_message, s.get()};
        const auto create_messenger = s->instance_function<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT");
        if (create_messenger == nullptr || create_messenger(s->instance_, &messenger_info, nullptr, &s->messenger_) != VK_SUCCESS)
            return std::unexpected(std::string("cannot create the debug messenger"));
    }

    uint32_t count = 1;
    const auto enumerate = s->instance_function<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
    // There is room for one handle, so on a machine with three devices the call returns
    // VK_INCOMPLETE with count 1. That code is positive, hence the test for r < 0 instead of
    // VK_SUCCESS.
    if (const VkResult r = enumerate(s->instance_, &count, &s->physical_device_); r < 0 || count == 0)
        return std::unexpected(fmt::format("no physical device ({})", static_cast<int>(r)));

    uint32_t family_count = 0;
    const auto families = s->instance_function<PFN_vkGetPhysicalDeviceQueueFamilyProperties>("vkGetPhysicalDeviceQueueFamilyProperties");
    families(s->physical_device_, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> properties(family_count);
    families(s->physical_device_, &family_count, properties.data());
    bool found = false;
    for (uint32_t i = 0; i < family_count && !found; ++i) {
        if (properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            s->queue_family_ = i;
            found = true;
        }
    }
    if (!found) return std::unexpected(std::string("no graphics queue family"));

    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, s->queue_family_, 1, &priority};
    const VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                         nullptr,
                                         0,
                                         1,
                                         &queue_info,
                                         0,
                                         nullptr,
                                         static_cast<uint32_t>(options.device_extensions.size()),
                                         options.device_extensions.data(),
                                         nullptr};
    const auto create_device = s->instance_function<PFN_vkCreateDevice>("vkCreateDevice");
    if (const VkResult r = create_device(s->physical_device_, &device_info, nullptr, &s->device_); r != VK_SUCCESS)
        return std::unexpected(fmt::format("vkCreateDevice: {}", static_cast<int>(r)));
    s->device_function<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(s->device_, s->queue_family_, 0, &s->queue_);
    return s;
}

// The device goes before the instance that owns it, and the messenger stays until after the device
// so that errors from vkDestroyDevice still count. Each handle is nulled once released, which
// makes a second call, such as the destructor's after an explicit destroy(), do nothing. queue_
// and physical_device_ keep their old values and must not be used afterwards.
void Session::destroy() {
    if (device_ != VK_NULL_HANDLE) {
        device_function<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
        device_ = VK_NULL_HANDLE;
    }
    if (messenger_ != VK_NULL_HANDLE) {
        instance_function<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance_, messenger_, nullptr);
        messenger_ = VK_NULL_HANDLE;
    }
    if (instance_ != VK_NULL_HANDLE) {
        instance_function<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
    }
}

Session::~Session() { destroy(); }

VKAPI_ATTR VkBool32 VKAPI_CALL Session::on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    auto* s = static_cast<Session*>(user);
    // The post-increment yields 0 only for the first message, so only its text is stored. It has
    // to be copied because pMessage is valid only during the callback.
    if (s->validation_errors_++ == 0 && data != nullptr && data->pMessage != nullptr) s->first_validation_error_ = data->pMessage;
    // VK_FALSE lets the Vulkan call that triggered the message carry on.
    return VK_FALSE;
}

}  // namespace gorlet::test::layer
