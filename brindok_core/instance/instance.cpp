/*
 * Creates a VkInstance, loads its function tables, optionally attaches a debug report callback,
 * and owns the result until destruction. `Instance::create` runs in a fixed order: check the
 * names, create the instance, load the tables that need its handle, create the callback, then hand
 * everything to a shared `Instance`. Until that last step no object owns the raw handle, so a
 * failure after vkCreateInstance has to destroy it by hand. The destructor undoes the steps in
 * reverse.
 */
#include "brindok_core/instance/instance.hpp"

#include <cstdint>
#include <string_view>

namespace brindok_core::instance {

namespace {

// The text as a zero-terminated copy; a zero byte inside it cannot be passed.
std::expected<std::string, error::NulByteError> to_c_string(std::string_view text) {
    // Vulkan would read the name only up to the first zero byte, so it is refused instead of cut
    // short. For the bytes 'm', 'y', 0, 'x' the error holds position 2.
    if (const auto zero = text.find('\0'); zero != std::string_view::npos) {
        return std::unexpected(error::NulByteError{zero});
    }
    return std::string(text);
}

// The getter of an extension that is not enabled: every slot a stub, and no
// lookup (the loader's search for an unknown name is slow).
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL no_entry_point(VkInstance, const char*) { return nullptr; }

// Compares text and not pointers, since a caller may pass its own copy of the extension name. Null
// entries are skipped because comparing with one would read through it.
bool names(std::span<const char* const> extensions, std::string_view extension) {
    for (const char* name : extensions) {
        if (name != nullptr && extension == name) return true;
    }
    return false;
}

}  // namespace

// Members are initialised in declaration order, so `entry_` has to be declared before
// `surface_table_`: the load reads the member, as the parameter has already been moved from. The
// surface table is loaded whichever extensions are enabled, while the debug utils table arrives
// ready-made from `create`.
Instance::Instance(entry::Entry entry, VkInstance instance, const dispatch::InstanceTable& table,
                   memory::host::HostMemoryAllocator host_memory_allocator,
                   std::optional<InstanceDebug> debug, util::fmt::VkVersion api_version,
                   const dispatch::ExtDebugUtilsTable& debug_utils_table)
    : entry_(std::move(entry)),
      instance_(instance),
      table_(table),
      surface_table_(dispatch::KhrSurfaceTable::load(entry_.get_instance_proc_addr(), instance)),
      debug_utils_table_(debug_utils_table),
      host_memory_allocator_(host_memory_allocator),
      debug_(debug),
      api_version_(api_version) {}

// The callback is a child of the instance, and Vulkan requires children to be destroyed first.
// Each is destroyed with the allocator it was created with, and those two can differ.
Instance::~Instance() {
    if (debug_) {
        debug_->loader.vkDestroyDebugReportCallbackEXT(instance_, debug_->callback,
                                                       debug_->host_memory_allocator.as_ref());
    }
    table_.vkDestroyInstance(instance_, host_memory_allocator_.as_ref());
}

std::expected<util::Shared<Instance>, error::InstanceError> Instance::create(
    entry::Entry entry, const ApplicationInfo& application_info,
    std::span<const char* const> layers, std::span<const char* const> extensions,
    memory::host::HostMemoryAllocator host_memory_allocator, debug::DebugCallback debug_callback, VkInstanceCreateFlags flags) {
    // Both copies are locals of this function because `vk_application_info` points into them until
    // vkCreateInstance has returned. The application name is checked first, so it supplies the
    // error when both names hold a zero byte; nothing needs undoing at this point.
    auto application_name = to_c_string(application_info.application_name);
    if (!application_name) return std::unexpected(error::InstanceError(application_name.error()));
    auto engine_name = to_c_string(application_info.engine_name);
    if (!engine_name) return std::unexpected(error::InstanceError(engine_name.error()));

    const VkApplicationInfo vk_application_info{
        .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
        .pNext = nullptr,
        .pApplicationName = application_name->c_str(),
        .applicationVersion = application_info.application_version.value(),
        .pEngineName = engine_name->c_str(),
        .engineVersion = application_info.engine_version.value(),
        .apiVersion = application_info.api_version.value(),
    };
    // The layer and extension arrays are passed on without copying, so their strings must be
    // zero-terminated and stay valid during the call. No extension is added to the caller's list.
    const VkInstanceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
        .pNext = nullptr,
        .flags = flags,
        .pApplicationInfo = &vk_application_info,
        .enabledLayerCount = static_cast<std::uint32_t>(layers.size()),
        .ppEnabledLayerNames = layers.data(),
        .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
    };
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult result =
        entry->vkCreateInstance(&create_info, host_memory_allocator.as_ref(), &instance);
    // No instance exists on this path, so there is nothing to destroy.
    if (result != VK_SUCCESS) return std::unexpected(error::InstanceError::from(result));

    // Fetched while `entry` is still intact; it is moved into the new object at the end.
    const PFN_vkGetInstanceProcAddr get_instance_proc_addr = entry.get_instance_proc_addr();
    // Vulkan treats a requested version of 0 as 1.0, so the table is loaded for 1.0.0 in that case
    // and not for version 0. The object keeps this adjusted version, while `vk_application_info`
    // carries the 0 as given.
    const util::fmt::VkVersion api_version = application_info.api_version.value() == 0
                                                 ? util::fmt::VkVersion::create(1, 0, 0)
                                                 : application_info.api_version;
    const auto table = dispatch::InstanceTable::load(get_instance_proc_addr, instance, api_version.value());
    // Loaded with the real getter only if the caller listed the extension; otherwise
    // `no_entry_point` answers null for each name.
    const auto debug_utils_table = dispatch::ExtDebugUtilsTable::load(
        names(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ? get_instance_proc_addr : &no_entry_point,
        instance);

    std::optional<InstanceDebug> debug;
    // The callback needs a live instance, so it doesn't receive what is reported during
    // vkCreateInstance itself. Choosing `Default` or `Custom` means the caller has to list the
    // debug report extension too.
    if (const auto debug_info = debug_callback.create_info()) {
        const auto loader = dispatch::ExtDebugReportTable::load(get_instance_proc_addr, instance);
        // Separate from the caller's `host_memory_allocator`; it is stored in `InstanceDebug` so
        // that the destructor passes the same one.
        const memory::host::HostMemoryAllocator debug_allocator =
            memory::host::HostMemoryAllocator::Unspecified();
        VkDebugReportCallbackEXT callback = VK_NULL_HANDLE;
        const VkResult debug_result = loader.vkCreateDebugReportCallbackEXT(
            instance, &*debug_info, debug_allocator.as_ref(), &callback);
        if (debug_result != VK_SUCCESS) {
            // Converted first: an unlisted code stops before anything else happens.
            error::InstanceError error = error::InstanceError::from(debug_result);
            // Nobody could ever destroy the instance otherwise.
            table.vkDestroyInstance(instance, host_memory_allocator.as_ref());
            return std::unexpected(std::move(error));
        }
        // Set only after the callback exists, so a filled `debug` tells the destructor there is
        // one to destroy.
        debug = InstanceDebug{loader, callback, debug_allocator};
    }
    // From here the shared object owns the instance and the callback, and its destructor takes
    // over the cleanup.
    return util::Shared<Instance>::make(std::move(entry), instance, table, host_memory_allocator,
                                        debug, api_version, debug_utils_table);
}

}  // namespace brindok_core::instance

// The loader appears as a fixed name, without its function pointers. Doubled braces in the format
// strings print as single ones.
fmt::format_context::iterator fmt::formatter<brindok_core::instance::InstanceDebug>::format(
    const brindok_core::instance::InstanceDebug& instance_debug, fmt::format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "InstanceDebug {{ loader: ExtDebugReportTable, callback: ");
    out = brindok_core::util::fmt::write_debug(out, instance_debug.callback);
    out = fmt::format_to(out, ", host_memory_allocator: ");
    out = brindok_core::util::fmt::write_debug(out, instance_debug.host_memory_allocator);
    return fmt::format_to(out, " }}");
}

fmt::format_context::iterator fmt::formatter<brindok_core::instance::ApplicationInfo>::format(
    const brindok_core::instance::ApplicationInfo& info, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "ApplicationInfo")
        .field("application_name", info.application_name)
        .field("engine_name", info.engine_name)
        .field("application_version", info.application_version)
        .field("engine_version", info.engine_version)
        .field("api_version", info.api_version)
        .finish();
}

// Shows the handle and the creation choices; the function tables and the API version are left out
// of the record.
fmt::format_context::iterator fmt::formatter<brindok_core::instance::Instance>::format(
    const brindok_core::instance::Instance& instance, fmt::format_context& ctx) const {
    return brindok_core::util::fmt::debug_record(ctx.out(), "Instance")
        .field("entry", instance.entry())
        .field("instance", instance.handle())
        .field("host_memory_allocator", instance.host_memory_allocator())
        .field("debug", instance.debug())
        .finish();
}

BRINDOK_SHARED_INSTANTIATE(brindok_core::instance::Instance);
