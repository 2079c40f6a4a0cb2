/*
 * Checks the stamp's arithmetic and text, then the plain and the coloured line, by formatting
 * hand-made values and comparing whole strings. The line tests build their stamps with
 * from_duration too, so a change in its result shows there as well.
 */
#include "pellam_logger/targets/util.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pellam_logger::targets::util {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;

TEST(Timestamp, SplitsElapsedTimeIntoMinutesSecondsMilliseconds) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::uint64_t minutes;
        std::uint64_t seconds;
        std::uint32_t milliseconds;
        std::string_view text;
    };
    // The cases sit on the edges: zero, the last nanosecond before a full minute, the minute
    // itself and a minute count wider than the padding. A remainder of 999,999,999 ns divided by
    // 1,000,000 gives 999 ms.
    for (const auto& c : {
             Case{0ns, 0, 0, 0, "+000:00.0000"},
             Case{65'250ms, 1, 5, 250, "+001:05.0250"},
             Case{3'725'500ms, 62, 5, 500, "+062:05.0500"},  // not wrapped into hours
             Case{59s + 999'999'999ns, 0, 59, 999, "+000:59.0999"},  // truncated, never rounded up
             Case{60s, 1, 0, 0, "+001:00.0000"},
             Case{1000min + 7ms, 1000, 0, 7, "+1000:00.0007"},  // wider than three digits stays whole
         }) {
        // Names the failing row by its expected text.
        SCOPED_TRACE(c.text);
        const auto timestamp = Timestamp::from_duration(c.elapsed);
        EXPECT_EQ(timestamp.minutes, c.minutes);
        EXPECT_EQ(timestamp.seconds, c.seconds);
        EXPECT_EQ(timestamp.milliseconds, c.milliseconds);
        EXPECT_EQ(fmt::format("{}", timestamp), c.text);
    }
}

TEST(LogLine, PlainLayout) {
    const LogLine line{Timestamp::from_duration(65'250ms), Level::Warn, "brindok_core::device", "lost it"};
    EXPECT_EQ(fmt::format("{}", line), "[+001:05.0250][WARN] (brindok_core::device) lost it");
}

TEST(ColoredLogLine, ColoursTimestampLevelAndTarget) {
    struct Case {
        Level level;
        std::string_view colored_level;
    };
    for (const auto& c : {
             Case{Level::Error, "\x1b[38;5;1mERROR\x1b[39m"},
             Case{Level::Warn, "\x1b[38;5;5mWARN\x1b[39m"},
             Case{Level::Info, "\x1b[38;5;2mINFO\x1b[39m"},
             Case{Level::Debug, "\x1b[38;5;4mDEBUG\x1b[39m"},
             Case{Level::Trace, "\x1b[38;5;0mTRACE\x1b[39m"},
         }) {
        // 3,725,500 ms is 3,725 s and 500 ms, so 62 minutes and 5 seconds. The message holds
        // braces to show that it is printed as data and not parsed as a format; the doubled braces
        // below print as one pair.
        const colored_logline::ColoredLogLine line{Timestamp::from_duration(3'725'500ms), c.level, "gorlet", "hi {}"};
        EXPECT_EQ(fmt::format("{}", line),
                  fmt::format("[\x1b[38;5;3m+062:05.0500\x1b[39m][{}] (\x1b[38;5;6mgorlet\x1b[39m) hi {{}}",
                              c.colored_level));
    }
}

}  // namespace
}  // namespace pellam_logger::targets::util
