// Debug reporting of an instance: the choice of callback made at instance
// creation, and the library's own callback, which hands each report to the
// logging facade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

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

// The log line of one report: "{PERF} " for a performance warning, the layer
// prefix, " (location:code) ", "<OBJECT_TYPE 0x…> " unless the object type is
// unknown, and the message. Invalid UTF-8 in the two texts shows as U+FFFD.
std::string debug_report_line(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type,
                              std::uint64_t object, std::size_t location,
                              std::int32_t message_code, const char* layer_prefix,
                              const char* message);

// Logs the report at the level of its single flag bit (information: Info,
// warning and performance warning: Warn, error: Error, debug: Debug) and
// returns VK_FALSE, so the reporting call goes on. Flags that are not
// exactly one of those bits stop the program.
VKAPI_ATTR VkBool32 VKAPI_CALL default_debug_callback(VkDebugReportFlagsEXT flags,
                                                      VkDebugReportObjectTypeEXT object_type,
                                                      std::uint64_t object, std::size_t location,
                                                      std::int32_t message_code,
                                                      const char* layer_prefix, const char* message,
                                                      void* user_data);

}  // namespace brindok_core::instance::debug

// "DebugCallback(None)", "DebugCallback(Default)", "DebugCallback(Custom { info: … })"
template <>
struct fmt::formatter<brindok_core::instance::debug::DebugCallback>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::instance::debug::DebugCallback& callback,
                                         fmt::format_context& ctx) const;
};
