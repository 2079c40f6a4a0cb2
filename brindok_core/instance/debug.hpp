// Debug reporting of an instance: the choice of debug report callback made
// at instance creation, the library's own callbacks (for debug reports and
// for VK_EXT_debug_utils messengers, `instance/messenger.hpp`), and the
// message sink they hand every message to. The default sink writes
// warnings and errors to standard error, whatever the build's log ceiling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/unique_function.hpp"

namespace brindok_core::instance::debug {

// The information, warning, performance-warning, error and debug bits.
inline constexpr VkDebugReportFlagsEXT DEFAULT_DEBUG_REPORT_FLAGS = 0x1F;

class DebugCallback {
public:
    enum class Kind : std::uint8_t { None, Default, Custom };

    // No debug report callback. Also the default.
    static constexpr DebugCallback None() noexcept { return DebugCallback(Kind::None, {}); }
    // `default_debug_callback` for every kind of report.
    static constexpr DebugCallback Default() noexcept { return DebugCallback(Kind::Default, {}); }
    // A callback made from `info` exactly as given.
    static constexpr DebugCallback Custom(const VkDebugReportCallbackCreateInfoEXT& info) noexcept {
        return DebugCallback(Kind::Custom, info);
    }
    constexpr DebugCallback() noexcept : DebugCallback(None()) {}

    constexpr Kind kind() const noexcept { return kind_; }
    // What to create the callback from; none for `None`.
    std::optional<VkDebugReportCallbackCreateInfoEXT> create_info() const noexcept;

private:
    constexpr DebugCallback(Kind kind, const VkDebugReportCallbackCreateInfoEXT& info) noexcept
        : kind_(kind), info_(info) {}

    Kind kind_;
    VkDebugReportCallbackCreateInfoEXT info_;
};

enum class MessageSeverity : std::uint8_t { Verbose, Info, Warning, Error };

// One message of a layer or driver, whichever callback received it. The
// texts live only for the duration of the sink call.
struct DebugMessage {
    MessageSeverity severity;
    // "VUID-vkCreateSemaphore-…" as a messenger names it; empty for a debug
    // report, which has only the number.
    std::string_view id_name;
    // The messenger's message ID number or the report's message code.
    std::int32_t id_number;
    // The messenger's message, or a report in its `debug_report_line` form.
    std::string_view text;
};

// Receives the messages of the library's default callbacks.
using MessageSink = util::UniqueFunction<void(const DebugMessage&)>;

// Installs `sink` for the whole process in place of the current one; an
// empty sink brings back the default, `write_to_stderr`. Set it while no
// callback of the library can run (before the instance reports anything):
// the library's objects are used from one thread.
void set_message_sink(MessageSink sink);

// The default sink: warnings and errors as one line each on standard error
// (`message_line`, one write); information and verbose messages are dropped.
void write_to_stderr(const DebugMessage& message);

// "brindok_core: ERROR VUID-…: <text>": the severity, the message ID (its
// number as 0x%08x when it has no name) and the text.
std::string message_line(const DebugMessage& message);

// The log line of one report: "{PERF} " for a performance warning, the layer
// prefix, " (location:code) ", "<OBJECT_TYPE 0x…> " unless the object type is
// unknown, and the message. Invalid UTF-8 in the two texts shows as U+FFFD.
std::string debug_report_line(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type,
                              std::uint64_t object, std::size_t location,
                              std::int32_t message_code, const char* layer_prefix,
                              const char* message);

// Hands the report to the message sink at the severity of its single flag
// bit (information: Info, warning and performance warning: Warning, error:
// Error, debug: Verbose) and returns VK_FALSE, so the reporting call goes
// on. Flags that are not exactly one of those bits stop the program.
VKAPI_ATTR VkBool32 VKAPI_CALL default_debug_callback(VkDebugReportFlagsEXT flags,
                                                      VkDebugReportObjectTypeEXT object_type,
                                                      std::uint64_t object, std::size_t location,
                                                      std::int32_t message_code,
                                                      const char* layer_prefix, const char* message,
                                                      void* user_data);

// What `DebugUtilsMessenger::create` makes for the default messenger:
// warnings and errors of the general, validation and performance types,
// to `default_messenger_callback`.
VkDebugUtilsMessengerCreateInfoEXT default_messenger_info() noexcept;

// Hands the message to the message sink at its highest severity bit, with
// its ID name and number, and returns VK_FALSE.
VKAPI_ATTR VkBool32 VKAPI_CALL default_messenger_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user_data);

}  // namespace brindok_core::instance::debug

// "ERROR", "WARNING", "INFO", "VERBOSE"; debug the same.
template <>
struct fmt::formatter<brindok_core::instance::debug::MessageSeverity>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::instance::debug::MessageSeverity severity,
                                         fmt::format_context& ctx) const;
};

// "DebugCallback(None)", "DebugCallback(Default)", "DebugCallback(Custom { info: … })"
template <>
struct fmt::formatter<brindok_core::instance::debug::DebugCallback>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::debug::DebugCallback& callback,
                                         fmt::format_context& ctx) const;
};
