// The pieces of a log line: the elapsed-time stamp and the line itself,
// plain and with ANSI colours.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace pellam_logger::targets::util {

// Time since the logger started, as minutes (not wrapped into hours),
// seconds within the minute and milliseconds within the second.
struct Timestamp {
    std::uint64_t minutes;
    std::uint64_t seconds;
    std::uint32_t milliseconds;

    [[nodiscard]] static Timestamp from_duration(std::chrono::nanoseconds elapsed);
};

// "[<timestamp>][<LEVEL>] (<target>) <message>"
struct LogLine {
    Timestamp timestamp;
    platform::log::Level level;
    std::string_view target;
    std::string_view message;
};

namespace colored_logline {

// A LogLine with the timestamp, level and target in 256-colour ANSI
// foreground colours.
struct ColoredLogLine {
    Timestamp timestamp;
    platform::log::Level level;
    std::string_view target;
    std::string_view message;
};

// The 256-colour palette index of each part.
inline constexpr std::uint8_t TIMESTAMP_COLOR = 3;
inline constexpr std::uint8_t TARGET_COLOR = 6;
[[nodiscard]] std::uint8_t level_color(platform::log::Level level);

}  // namespace colored_logline
}  // namespace pellam_logger::targets::util

// "+MMM:SS.0mmm": the milliseconds take four digits, so the first is always 0.
template <>
struct fmt::formatter<pellam_logger::targets::util::Timestamp> : platform::log::DisplayOrDebugFormatter {
    fmt::format_context::iterator format(const pellam_logger::targets::util::Timestamp& timestamp,
                                         fmt::format_context& ctx) const;
};

// The lines have a display form only.
template <>
struct fmt::formatter<pellam_logger::targets::util::LogLine> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const pellam_logger::targets::util::LogLine& line,
                                         fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<pellam_logger::targets::util::colored_logline::ColoredLogLine> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const pellam_logger::targets::util::colored_logline::ColoredLogLine& line,
                                         fmt::format_context& ctx) const;
};
