/*
 * Turns reports from two Vulkan debug mechanisms into one `DebugMessage` form and passes them to a
 * process-wide sink. `default_debug_callback` and `default_messenger_callback` each work out a
 * severity, build their texts in local strings and call `deliver`, which picks the installed sink
 * or `write_to_stderr`. `DebugCallback::create_info` and `default_messenger_info` supply the
 * structures that point Vulkan at these callbacks. The sink is shared state without a lock, so it
 * has to be set before messages can arrive.
 */
#include "brindok_core/instance/debug.hpp"

#include <cstdio>
#include <string_view>

#include "brindok_core/generated/vk_names.hpp"
#include "brindok_core/util/string.hpp"
#include "platform/fatal/fatal.hpp"

namespace brindok_core::instance::debug {

namespace {

// Appends a zero-terminated text (none for null), each invalid UTF-8
// sequence as U+FFFD.
void append_lossy(std::string& out, const char* text) {
    // The null test comes first because building a string view from a null pointer is undefined.
    if (text != nullptr) util::string::append_lossy(out, text);
}

// The process's sink; empty means the default. Never destroyed, so an
// instance that goes during the process's exit still finds it.
MessageSink& installed_sink() {
    static MessageSink* const sink = new MessageSink;
    return *sink;
}

void deliver(const DebugMessage& message) {
    // A reference, not a copy: the sink runs in place, so replacing it has to wait until the call
    // has returned.
    MessageSink& sink = installed_sink();
    if (sink) {
        sink(message);
    } else {
        write_to_stderr(message);
    }
}

std::string_view severity_name(MessageSeverity severity) {
    switch (severity) {
        case MessageSeverity::Verbose: return "VERBOSE";
        case MessageSeverity::Info: return "INFO";
        case MessageSeverity::Warning: return "WARNING";
        case MessageSeverity::Error: return "ERROR";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new severity is left out.
    return "UNKNOWN";
}

}  // namespace

void set_message_sink(MessageSink sink) { installed_sink() = std::move(sink); }

// With severity Warning, no name, number 26 and text "bad" this gives "brindok_core: WARNING
// 0x0000001a: bad". The number is cast to unsigned, so -1 shows as 0xffffffff and not with a minus
// sign.
std::string message_line(const DebugMessage& message) {
    std::string line = ::fmt::format("brindok_core: {} ", severity_name(message.severity));
    if (message.id_name.empty()) {
        ::fmt::format_to(std::back_inserter(line), "0x{:08x}", static_cast<std::uint32_t>(message.id_number));
    } else {
        line.append(message.id_name);
    }
    line.append(": ");
    line.append(message.text);
    return line;
}

void write_to_stderr(const DebugMessage& message) {
    // Tested before the line is built, so a dropped message costs no formatting.
    if (message.severity != MessageSeverity::Warning && message.severity != MessageSeverity::Error) return;
    std::string line = message_line(message);
    line.push_back('\n');
    // Written by length and not as a format string, so a percent sign or a zero byte in the text
    // goes out unchanged.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// An empty result tells `Instance::create` to make no callback at all, which differs from a
// structure with empty fields.
std::optional<VkDebugReportCallbackCreateInfoEXT> DebugCallback::create_info() const noexcept {
    switch (kind_) {
        case Kind::None: return std::nullopt;
        case Kind::Default:
            return VkDebugReportCallbackCreateInfoEXT{
                .sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT,
                .pNext = nullptr,
                .flags = DEFAULT_DEBUG_REPORT_FLAGS,
                .pfnCallback = &default_debug_callback,
                .pUserData = nullptr,
            };
        case Kind::Custom: return info_;
    }
    return std::nullopt;
}

// Location 5, code 7, prefix "Val", message "bad" and an unknown object type give "Val (5:7) bad";
// as a performance warning the same report reads "{PERF} Val (5:7) bad". A null prefix or message
// adds nothing, but the blanks around the parentheses stay.
std::string debug_report_line(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type,
                              std::uint64_t object, std::size_t location,
                              std::int32_t message_code, const char* layer_prefix,
                              const char* message) {
    std::string line;
    if (flags == VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT) line.append("{PERF} ");
    append_lossy(line, layer_prefix);
    ::fmt::format_to(std::back_inserter(line), " ({}:{}) ", location, message_code);
    // For an unknown type the object handle is left out along with the type.
    if (object_type != VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT) {
        // A type without a known name still appears, as its decimal number: type 12345 with object
        // 255 gives "<12345 0xff> ".
        if (const auto name = util::debug_report_object_type_name(object_type)) {
            ::fmt::format_to(std::back_inserter(line), "<{} 0x{:x}> ", *name, object);
        } else {
            ::fmt::format_to(std::back_inserter(line), "<{} 0x{:x}> ",
                             static_cast<std::int32_t>(object_type), object);
        }
    }
    append_lossy(line, message);
    return line;
}

VKAPI_ATTR VkBool32 VKAPI_CALL default_debug_callback(VkDebugReportFlagsEXT flags,
                                                      VkDebugReportObjectTypeEXT object_type,
                                                      std::uint64_t object, std::size_t location,
                                                      std::int32_t message_code,
                                                      const char* layer_prefix, const char* message,
                                                      void* /*user_data*/) {
    // Has no starting value: each listed flag sets it, and the default case must not come back, or
    // the code below would read it unset.
    MessageSeverity severity;
    // Compares the whole mask instead of testing bits, so information and warning set together
    // (0x3) match no case and end in the default one.
    switch (flags) {
        case VK_DEBUG_REPORT_INFORMATION_BIT_EXT: severity = MessageSeverity::Info; break;
        case VK_DEBUG_REPORT_WARNING_BIT_EXT: severity = MessageSeverity::Warning; break;
        case VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT: severity = MessageSeverity::Warning; break;
        case VK_DEBUG_REPORT_ERROR_BIT_EXT: severity = MessageSeverity::Error; break;
        case VK_DEBUG_REPORT_DEBUG_BIT_EXT: severity = MessageSeverity::Verbose; break;
        default: platform::fatal("internal error: entered unreachable code");
    }
    const std::string line =
        debug_report_line(flags, object_type, object, location, message_code, layer_prefix, message);
    // `text` is a view into `line`, which therefore has to live until `deliver` returns. The empty
    // `id_name` makes `message_line` fall back to the message code.
    deliver(DebugMessage{.severity = severity, .id_name = {}, .id_number = message_code, .text = line});
    return VK_FALSE;
}

// Information and verbose messages are not requested here, so a sink that wants them needs a
// messenger with other settings; replacing the sink alone doesn't bring them.
VkDebugUtilsMessengerCreateInfoEXT default_messenger_info() noexcept {
    return VkDebugUtilsMessengerCreateInfoEXT{
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
        .pNext = nullptr,
        .flags = 0,
        .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
        .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
        .pfnUserCallback = &default_messenger_callback,
        .pUserData = nullptr,
    };
}

VKAPI_ATTR VkBool32 VKAPI_CALL default_messenger_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT /*types*/,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* /*user_data*/) {
    MessageSeverity level = MessageSeverity::Verbose;
    // Tested from the highest severity down, so error and warning set together give Error. With
    // none of the three bits set the level stays Verbose.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        level = MessageSeverity::Error;
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        level = MessageSeverity::Warning;
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) {
        level = MessageSeverity::Info;
    }
    // These strings own the repaired texts that the message only views, so they are declared
    // outside the block and outlast the `deliver` call.
    std::string id_name, text;
    // Without callback data the message still goes out, with empty texts and ID number 0.
    if (data != nullptr) {
        append_lossy(id_name, data->pMessageIdName);
        append_lossy(text, data->pMessage);
    }
    deliver(DebugMessage{.severity = level,
                         .id_name = id_name,
                         .id_number = data != nullptr ? data->messageIdNumber : 0,
                         .text = text});
    return VK_FALSE;
}

}  // namespace brindok_core::instance::debug

fmt::format_context::iterator fmt::formatter<brindok_core::instance::debug::MessageSeverity>::format(
    brindok_core::instance::debug::MessageSeverity severity, fmt::format_context& ctx) const {
    const std::string_view name = brindok_core::instance::debug::severity_name(severity);
    return std::copy(name.begin(), name.end(), ctx.out());
}

fmt::format_context::iterator fmt::formatter<brindok_core::instance::debug::DebugCallback>::format(
    const brindok_core::instance::debug::DebugCallback& callback, fmt::format_context& ctx) const {
    using Kind = brindok_core::instance::debug::DebugCallback::Kind;
    // `None` and `Default` return at once; only `Custom` has caller-supplied fields worth
    // printing.
    switch (callback.kind()) {
        case Kind::None: return fmt::format_to(ctx.out(), "DebugCallback(None)");
        case Kind::Default: return fmt::format_to(ctx.out(), "DebugCallback(Default)");
        case Kind::Custom: break;
    }
    // The dereference relies on `create_info` returning a value for `Custom`, the only kind that
    // gets this far.
    const VkDebugReportCallbackCreateInfoEXT info = *callback.create_info();
    return fmt::format_to(ctx.out(),
                          "DebugCallback(Custom {{ info: VkDebugReportCallbackCreateInfoEXT {{ "
                          "sType: {}, pNext: {}, flags: 0x{:x}, pfnCallback: {}, pUserData: {} }} }})",
                          static_cast<std::int32_t>(info.sType), fmt::ptr(info.pNext), info.flags,
                          fmt::ptr(reinterpret_cast<const void*>(info.pfnCallback)),
                          fmt::ptr(info.pUserData));
}
