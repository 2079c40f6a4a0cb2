// Installs the logger as the process's sink, once per process, whichever of
// these tests runs first; statements of this file are all compiled in.
#define PLATFORM_LOG_TU_MAX_LEVEL Trace

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pellam_logger/logger.hpp"
#include "pellam_logger/targets/stderr.hpp"
#include "pellam_logger/tests/streams.hpp"
#include "platform/log/log.hpp"

namespace pellam_logger {
namespace {

using platform::log::LevelFilter;

// Shared by the tests in this process. The installed logger stays for the rest of the process and
// its target keeps a plain pointer to the stream, so `lines` has to stay open between tests.
struct Installation {
    tests::TempStream lines;
    std::string startup_output;
    bool installed = false;
};

// The logger installed with one target of level Info writing into `lines`.
Installation& installation() {
    static Installation state;
    // The initialiser of a local static runs once, so whichever test calls first installs the
    // logger and later calls get the same state. `state` is declared first because the lambda
    // fills it in.
    static const bool once = [] {
        std::vector<std::unique_ptr<target::Target>> targets;
        targets.push_back(std::make_unique<targets::StderrTarget>(
            targets::StderrTarget::with_stream(LevelFilter::Info, state.lines.get())));
        // Capturing starts before init_boxed so that the startup line lands in `startup_output`;
        // the target's lines go to their own stream.
        tests::StderrCapture capture;
        state.installed = Logger::init_boxed(Logger::create(std::move(targets), timing::Timing::now())).has_value();
        state.startup_output = capture.finish();
        return true;
    }();
    static_cast<void>(once);
    return state;
}

TEST(LoggerInstallation, WritesStartupLineWithLevelAndCeiling) {
    ASSERT_TRUE(installation().installed);
    // The line reports the build's ceiling, which this file's own Trace setting does not change.
    EXPECT_EQ(installation().startup_output,
              fmt::format("Initializing logger with max level of Info (static max level: {})\n",
                          platform::log::STATIC_MAX_LEVEL));
}

TEST(LoggerInstallation, RunTimeMaximumIsTheLoggersLevel) {
    ASSERT_TRUE(installation().installed);
    EXPECT_EQ(platform::log::max_level(), LevelFilter::Info);
    // Counts the arguments evaluated. This file's Trace ceiling keeps the Debug and Trace
    // statements compiled in, so it is the run-time maximum, Info, that skips them, and the Info
    // statement prints 1.
    int evaluated = 0;
    PLATFORM_LOG_DEBUG("debug {}", ++evaluated);
    PLATFORM_LOG_TRACE("trace {}", ++evaluated);
    PLATFORM_LOG_INFO("info {}", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    const auto lines = installation().lines.contents();
    EXPECT_NE(lines.find("INFO\x1b[39m] (\x1b[38;5;6mpellam_logger::tests::init_test\x1b[39m) info 1\n"),
              std::string::npos);
    EXPECT_EQ(lines.find("debug"), std::string::npos);
    EXPECT_EQ(lines.find("trace"), std::string::npos);
}

TEST(LoggerInstallation, SecondLoggerIsRejectedAndFirstStays) {
    ASSERT_TRUE(installation().installed);
    tests::TempStream second_lines;
    std::vector<std::unique_ptr<target::Target>> targets;
    // The second target accepts Trace, so a maximum level or a record that followed the second
    // logger would show in the checks below.
    targets.push_back(std::make_unique<targets::StderrTarget>(
        targets::StderrTarget::with_stream(LevelFilter::Trace, second_lines.get())));
    tests::StderrCapture capture;
    const auto second = Logger::init_boxed(Logger::create(std::move(targets), timing::Timing::now()));
    // Puts standard error back before the checks; what the second attempt wrote there is not
    // looked at.
    capture.finish();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(fmt::format("{}", second.error()), "a log sink is already installed");

    // The first logger keeps receiving, still filtered at its own level.
    EXPECT_EQ(platform::log::max_level(), LevelFilter::Info);
    PLATFORM_LOG_WARN("after the second attempt");
    PLATFORM_LOG_DEBUG("not for an Info logger");
    EXPECT_NE(installation().lines.contents().find("after the second attempt\n"), std::string::npos);
    EXPECT_EQ(installation().lines.contents().find("not for an Info logger"), std::string::npos);
    EXPECT_EQ(second_lines.contents(), "");
}

}  // namespace
}  // namespace pellam_logger
