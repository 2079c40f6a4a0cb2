// The logging facade: levels, records, the one process-wide sink, the
// run-time maximum level and the log statements, which a compile-time
// ceiling removes from the build altogether.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include <fmt/format.h>

// Compiled into brindok_core, under names of its own (see
// platform/fatal/fatal.hpp).
namespace platform::inline brindok_core_platform::log {

// Severity of a record, from least to most verbose.
enum class Level { Error = 1, Warn, Info, Debug, Trace };

// The most verbose level let through; `Off` lets nothing through.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

[[nodiscard]] constexpr LevelFilter to_level_filter(Level level) {
    return static_cast<LevelFilter>(static_cast<int>(level));
}

// True when `filter` lets records of `level` through.
[[nodiscard]] constexpr bool permits(LevelFilter filter, Level level) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

// The record form of a level: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] constexpr std::string_view upper_name(Level level) {
    constexpr std::array<std::string_view, 5> names{"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    return names[static_cast<std::size_t>(level) - 1];
}

// The name as written in code: "Off", "Error", "Warn", "Info", "Debug", "Trace".
[[nodiscard]] constexpr std::string_view name(LevelFilter filter) {
    constexpr std::array<std::string_view, 6> names{"Off", "Error", "Warn", "Info", "Debug", "Trace"};
    return names[static_cast<std::size_t>(filter)];
}
[[nodiscard]] constexpr std::string_view name(Level level) { return name(to_level_filter(level)); }

struct Metadata {
    Level level;
    // Where the record comes from; by default the module path of the code
    // that logs (`brindok_core::sync::fence`).
    std::string_view target;
};

// One log record; the message is already formatted and only lives for the
// duration of the sink call.
struct Record {
    Metadata metadata;
    std::string_view message;
};

// A log sink. The facade may call it from any thread, hence the const
// interface: a sink keeps no mutable state of its own once installed.
class Log {
public:
    virtual ~Log();
    [[nodiscard]] virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) const = 0;
    virtual void flush() const = 0;
};

// A sink was already installed; the rejected one has been dropped.
struct SetLoggerError {};

// Installs `sink` as the process-wide sink for the rest of the process. Only
// the first installation succeeds; a later one drops its sink and leaves the
// first in place.
[[nodiscard]] std::expected<void, SetLoggerError> set_logger(std::unique_ptr<Log> sink);

// The installed sink, or one that discards everything while none is.
[[nodiscard]] const Log& logger();

// Run-time maximum level; `Off` until set.
void set_max_level(LevelFilter filter);
[[nodiscard]] LevelFilter max_level();

// Compile-time ceiling of the build (CMake cache variable
// GORLET_LOG_STATIC_MAX_LEVEL); statements above it are not compiled in.
#ifndef PLATFORM_LOG_STATIC_MAX_LEVEL
#define PLATFORM_LOG_STATIC_MAX_LEVEL Off
#endif
inline constexpr LevelFilter STATIC_MAX_LEVEL = LevelFilter::PLATFORM_LOG_STATIC_MAX_LEVEL;

namespace detail {

// Formats the message into a stack buffer and hands the record to the sink.
void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    vlog(level, target, format, fmt::make_format_args(args...));
}

// Holds a module path computed at compile time from a source path.
template <std::size_t Capacity>
struct ModulePath {
    std::array<char, Capacity> chars{};
    std::size_t size = 0;
    [[nodiscard]] constexpr std::string_view view() const { return {chars.data(), size}; }
};

// "<root>brindok_core/sync/fence.cpp" -> "brindok_core::sync::fence": the
// path below the source root, without the extension, with `src` directories
// left out and "/" written as "::". A path outside the root keeps all of
// its directories.
template <std::size_t N>
consteval ModulePath<2 * N> module_path(const char (&file)[N], std::string_view root) {
    std::string_view path(file, N - 1);
    if (path.starts_with(root)) path.remove_prefix(root.size());
    while (path.starts_with('/')) path.remove_prefix(1);
    if (const auto dot = path.rfind('.'); dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos)
        path = path.substr(0, dot);

    ModulePath<2 * N> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == "src" || part == ".") continue;
        if (out.size != 0) {
            out.chars[out.size++] = ':';
            out.chars[out.size++] = ':';
        }
        for (const char c : part) out.chars[out.size++] = c;
    }
    return out;
}

}  // namespace detail
}  // namespace platform::inline brindok_core_platform::log

#ifndef PLATFORM_LOG_SOURCE_ROOT
#define PLATFORM_LOG_SOURCE_ROOT ""
#endif

// The default target of a statement: the module path of the file it is in.
#define PLATFORM_LOG_MODULE_PATH                                                               \
    ([]() -> std::string_view {                                                                \
        static constexpr auto path = ::platform::log::detail::module_path(__FILE__, PLATFORM_LOG_SOURCE_ROOT); \
        return path.view();                                                                    \
    }())

// A source file (a test, say) may raise or lower the ceiling for its own
// statements by defining PLATFORM_LOG_TU_MAX_LEVEL (Off … Trace) before its
// first include. Statements in headers always keep the build's ceiling, so
// inline functions stay identical in every translation unit.
#if defined(PLATFORM_LOG_TU_MAX_LEVEL) && defined(__INCLUDE_LEVEL__)
#define PLATFORM_LOG_CEILING                                                      \
    (__INCLUDE_LEVEL__ == 0 ? ::platform::log::LevelFilter::PLATFORM_LOG_TU_MAX_LEVEL \
                            : ::platform::log::STATIC_MAX_LEVEL)
#else
#define PLATFORM_LOG_CEILING (::platform::log::STATIC_MAX_LEVEL)
#endif

// PLATFORM_LOG_TARGET(Debug, "brindok_core::device", "created {}", name):
// a statement of the given level and target. Above the ceiling it is
// removed at build time; above the run-time maximum its arguments are not
// evaluated.
#define PLATFORM_LOG_TARGET(level, target, ...)                                                   \
    do {                                                                                          \
        if constexpr (::platform::log::permits(PLATFORM_LOG_CEILING, ::platform::log::Level::level)) { \
            if (::platform::log::permits(::platform::log::max_level(), ::platform::log::Level::level)) \
                ::platform::log::detail::log(::platform::log::Level::level, target, __VA_ARGS__);  \
        }                                                                                         \
    } while (false)

#define PLATFORM_LOG_ERROR(...) PLATFORM_LOG_TARGET(Error, PLATFORM_LOG_MODULE_PATH, __VA_ARGS__)
#define PLATFORM_LOG_WARN(...) PLATFORM_LOG_TARGET(Warn, PLATFORM_LOG_MODULE_PATH, __VA_ARGS__)
#define PLATFORM_LOG_INFO(...) PLATFORM_LOG_TARGET(Info, PLATFORM_LOG_MODULE_PATH, __VA_ARGS__)
#define PLATFORM_LOG_DEBUG(...) PLATFORM_LOG_TARGET(Debug, PLATFORM_LOG_MODULE_PATH, __VA_ARGS__)
#define PLATFORM_LOG_TRACE(...) PLATFORM_LOG_TARGET(Trace, PLATFORM_LOG_MODULE_PATH, __VA_ARGS__)

namespace platform::inline brindok_core_platform::log {

// Base of formatters that take only "{}" (display) and "{:?}" (debug);
// the derived `format` reads `debug`.
struct DisplayOrDebugFormatter {
    bool debug = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("expected {} or {:?}");
        return it;
    }
};

}  // namespace platform::inline brindok_core_platform::log

// `{}` of a Level is its record form ("ERROR"), `{:?}` its name ("Error").
template <>
struct fmt::formatter<platform::log::Level> : platform::log::DisplayOrDebugFormatter {
    auto format(platform::log::Level level, fmt::format_context& ctx) const {
        const auto text = debug ? platform::log::name(level) : platform::log::upper_name(level);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

// `{}` and `{:?}` of a LevelFilter are both its name ("Off", "Trace").
template <>
struct fmt::formatter<platform::log::LevelFilter> : platform::log::DisplayOrDebugFormatter {
    auto format(platform::log::LevelFilter filter, fmt::format_context& ctx) const {
        const auto text = platform::log::name(filter);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

template <>
struct fmt::formatter<platform::log::SetLoggerError> : platform::log::DisplayOrDebugFormatter {
    auto format(platform::log::SetLoggerError, fmt::format_context& ctx) const {
        const std::string_view text = debug ? "SetLoggerError" : "a log sink is already installed";
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
