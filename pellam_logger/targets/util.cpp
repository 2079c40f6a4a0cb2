/*
 * Splits an elapsed time into a stamp and renders log lines as text through fmt. The line
 * formatters print the stamp and the level through "{}" fields, which call those types' own
 * formatters, so a change to the stamp's layout shows in the plain and the coloured line alike.
 */
#include "pellam_logger/targets/util.hpp"

#include <array>

namespace pellam_logger::targets::util {

// Each step truncates: 65.25 s gives 65 whole seconds, so 1 minute and 5 seconds, and a remainder
// of 250,000,000 ns, so 250 ms. `elapsed` must not be negative, since the unsigned casts would
// turn it into huge counts.
Timestamp Timestamp::from_duration(std::chrono::nanoseconds elapsed) {
    const auto whole_seconds = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(elapsed).count());
    const auto subsecond_nanos = static_cast<std::uint64_t>((elapsed % std::chrono::seconds(1)).count());
    return Timestamp{
        .minutes = whole_seconds / 60,
        .seconds = whole_seconds % 60,
        .milliseconds = static_cast<std::uint32_t>(subsecond_nanos / 1'000'000),
    };
}

namespace colored_logline {

std::uint8_t level_color(platform::log::Level level) {
    using platform::log::Level;
    // With no default label, a compiler that warns about unhandled enumerators can point to a new
    // level missing here; the return after the switch covers values outside the enumeration.
    switch (level) {
        case Level::Error: return 1;
        case Level::Warn: return 5;
        case Level::Info: return 2;
        case Level::Debug: return 4;
        case Level::Trace: return 0;
    }
    return 0;
}

}  // namespace colored_logline
}  // namespace pellam_logger::targets::util

namespace util = pellam_logger::targets::util;

fmt::format_context::iterator fmt::formatter<util::Timestamp>::format(const util::Timestamp& timestamp,
                                                                      fmt::format_context& ctx) const {
    if (debug)
        return fmt::format_to(ctx.out(), "Timestamp {{ minutes: {}, seconds: {}, milliseconds: {} }}",
                              timestamp.minutes, timestamp.seconds, timestamp.milliseconds);
    // The widths are minimums padded with zeros: 7 ms prints as 0007, and 1000 minutes keep their
    // four digits.
    return fmt::format_to(ctx.out(), "+{:03}:{:02}.{:04}", timestamp.minutes, timestamp.seconds,
                          timestamp.milliseconds);
}

fmt::format_context::iterator fmt::formatter<util::LogLine>::format(const util::LogLine& line,
                                                                    fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "[{}][{}] ({}) {}", line.timestamp, line.level, line.target, line.message);
}

fmt::format_context::iterator fmt::formatter<util::colored_logline::ColoredLogLine>::format(
    const util::colored_logline::ColoredLogLine& line, fmt::format_context& ctx) const {
    using namespace util::colored_logline;
    // ESC "[38;5;<n>m" selects a 256-colour foreground, ESC "[39m" restores the default.
    return fmt::format_to(ctx.out(),
                          "[\x1b[38;5;{}m{}\x1b[39m][\x1b[38;5;{}m{}\x1b[39m] (\x1b[38;5;{}m{}\x1b[39m) {}",
                          TIMESTAMP_COLOR, line.timestamp, level_color(line.level), line.level, TARGET_COLOR,
                          line.target, line.message);
}
