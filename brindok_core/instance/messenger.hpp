// `DebugUtilsMessenger`: a VK_EXT_debug_utils messenger of an instance,
// beside the debug report callback an instance may be created with. It
// keeps its instance alive and is destroyed before it.
#pragma once

#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/instance/debug.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/util/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::instance::messenger {

BRINDOK_ERROR_ENUM(DebugMessengerError, BRINDOK_ERROR_CODES_OF(vkCreateDebugUtilsMessengerEXT));

// Always held through `util::Shared<DebugUtilsMessenger>`. The instance must
// have VK_EXT_debug_utils enabled (otherwise creation stops naming the
// missing entry point).
class DebugUtilsMessenger
    : public util::object::HandleOwner<DebugUtilsMessenger, Instance, VkDebugUtilsMessengerEXT,
                                       util::object::Locking::Plain> {
public:
    // Made from `info` exactly as given; `debug::default_messenger_info()`
    // sends warnings and errors to the library's message sink.
    [[nodiscard]] static std::expected<util::Shared<DebugUtilsMessenger>, DebugMessengerError> create(
        util::Shared<Instance> instance,
        const VkDebugUtilsMessengerCreateInfoEXT& info = debug::default_messenger_info(),
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<Instance>& instance() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const Instance& instance, VkDebugUtilsMessengerEXT messenger,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::instance::messenger

BRINDOK_SHARED_EXTERN(brindok_core::instance::messenger::DebugUtilsMessenger);

// Debug: "DebugUtilsMessenger { instance: …, messenger: <DEBUG_UTILS_MESSENGER_EXT 0x…> }".
template <>
struct fmt::formatter<brindok_core::instance::messenger::DebugUtilsMessenger>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::instance::messenger::DebugUtilsMessenger& messenger,
        fmt::format_context& ctx) const;
};
