/*
 * Creates, destroys and prints debug-utils messengers. Both Vulkan calls go through the
 * entry-point table of the instance the messenger belongs to. `create` gives the new handle, the
 * instance reference and the allocator to one shared owner, and `destroy` makes the matching call
 * with the callbacks it is passed.
 */
#include "brindok_core/instance/messenger.hpp"

namespace brindok_core::instance::messenger {

std::expected<util::Shared<DebugUtilsMessenger>, DebugMessengerError> DebugUtilsMessenger::create(
    util::Shared<Instance> instance, const VkDebugUtilsMessengerCreateInfoEXT& info,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    const VkResult result = instance->debug_utils_table().vkCreateDebugUtilsMessengerEXT(
        instance->handle(), &info, host_memory_allocator.as_ref(), &messenger);
    // A failed call made no messenger, so there is nothing to destroy and only the `instance`
    // reference is dropped.
    if (result != VK_SUCCESS) return std::unexpected(DebugMessengerError::from(result));
    // The allocator goes along with the handle because Vulkan wants an object created with
    // callbacks destroyed with compatible ones.
    return util::Shared<DebugUtilsMessenger>::make(std::move(instance), messenger, host_memory_allocator);
}

void DebugUtilsMessenger::destroy(const Instance& instance, VkDebugUtilsMessengerEXT messenger,
                                  const VkAllocationCallbacks* callbacks) noexcept {
    instance.debug_utils_table().vkDestroyDebugUtilsMessengerEXT(instance.handle(), messenger, callbacks);
}

}  // namespace brindok_core::instance::messenger

fmt::format_context::iterator fmt::formatter<brindok_core::instance::messenger::DebugUtilsMessenger>::format(
    const brindok_core::instance::messenger::DebugUtilsMessenger& messenger, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "DebugUtilsMessenger")
        .field("instance", messenger.instance())
        .field("messenger", messenger.handle())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::instance::messenger::DebugUtilsMessenger);
