/*
 * Checks the stream target alone, then a logger over several targets, then the clock. Records go
 * into temporary files that are read back as text, or into /dev/full to make a write or a flush
 * fail, while StderrCapture collects what reaches standard error. Streams are declared before the
 * targets and loggers that use them, because a target holds its stream without owning it and
 * locals are destroyed in reverse order.
 */
#include "pellam_logger/logger.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pellam_logger/targets/stderr.hpp"
#include "pellam_logger/tests/streams.hpp"

namespace pellam_logger {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using platform::log::LevelFilter;
using platform::log::Record;
using targets::StderrTarget;
using tests::StderrCapture;
using tests::TempStream;

// The record only views `message`, so the text must outlive its use; the tests pass literals.
Record record(Level level, std::string_view message) {
    return Record{.metadata = {.level = level, .target = "gorlet::test"}, .message = message};
}

// /dev/full accepts the open and fails every write with ENOSPC.
struct FullStream {
    // `buffered` picks where the failure shows: with a buffer a short line is accepted and the
    // flush fails, without one the write itself does. setvbuf has to come before any other
    // operation on the stream.
    FullStream(bool buffered) : file(std::fopen("/dev/full", "w")) {
        if (file == nullptr) ADD_FAILURE() << "cannot open /dev/full";
        // Unbuffered like standard error, so a write fails at once.
        else if (!buffered) std::setvbuf(file, nullptr, _IONBF, 0);
    }
    ~FullStream() {
        if (file != nullptr) std::fclose(file);
    }
    std::FILE* file;
};

// An initializer_list gives const elements, so each target is copied to the heap; the copy refers
// to the same stream.
std::vector<std::unique_ptr<target::Target>> targets_of(std::initializer_list<StderrTarget> list) {
    std::vector<std::unique_ptr<target::Target>> targets;
    for (const auto& target : list) targets.push_back(std::make_unique<StderrTarget>(target));
    return targets;
}

TEST(StderrTarget, WritesOneColouredLinePerRecord) {
    TempStream stream;
    const auto target = StderrTarget::with_stream(LevelFilter::Debug, stream.get());
    EXPECT_EQ(target.level(), LevelFilter::Debug);
    ASSERT_TRUE(target.write(65'250ms, record(Level::Info, "first")).has_value());
    ASSERT_TRUE(target.write(3'725'500ms, record(Level::Error, "second")).has_value());
    EXPECT_TRUE(target.flush().has_value());
    EXPECT_EQ(stream.contents(),
              "[\x1b[38;5;3m+001:05.0250\x1b[39m][\x1b[38;5;2mINFO\x1b[39m] (\x1b[38;5;6mgorlet::test\x1b[39m) first\n"
              "[\x1b[38;5;3m+062:05.0500\x1b[39m][\x1b[38;5;1mERROR\x1b[39m] (\x1b[38;5;6mgorlet::test\x1b[39m) second\n");
}

TEST(StderrTarget, DefaultsToTraceOnStandardError) {
    EXPECT_EQ(StderrTarget::create().level(), LevelFilter::Trace);
    // The capture swaps descriptor 2 and leaves the `stderr` object alone, so a target made by
    // create() needs no change to be captured.
    StderrCapture capture;
    const auto written = StderrTarget::create(LevelFilter::Info).write(0ns, record(Level::Warn, "to stderr"));
    const auto text = capture.finish();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(text, "[\x1b[38;5;3m+000:00.0000\x1b[39m][\x1b[38;5;5mWARN\x1b[39m] (\x1b[38;5;6mgorlet::test\x1b[39m) to stderr\n");
}

TEST(StderrTarget, ReportsStreamErrors) {
    FullStream unbuffered(false);
    const auto write_failure = StderrTarget::with_stream(LevelFilter::Trace, unbuffered.file).write(0ns, record(Level::Info, "x"));
    ASSERT_FALSE(write_failure.has_value());
    EXPECT_EQ(write_failure.error().code, std::errc::no_space_on_device);

    FullStream buffered(true);
    const auto target = StderrTarget::with_stream(LevelFilter::Trace, buffered.file);
    // The short line fits the stream's buffer, so the write succeeds and the device's error comes
    // out at the flush.
    ASSERT_TRUE(target.write(0ns, record(Level::Info, "held in the buffer")).has_value());
    const auto flush_failure = target.flush();
    ASSERT_FALSE(flush_failure.has_value());
    EXPECT_EQ(flush_failure.error().code, std::errc::no_space_on_device);
    EXPECT_EQ(fmt::format("{}", flush_failure.error()), "No space left on device");
    EXPECT_EQ(fmt::format("{:?}", flush_failure.error()), fmt::format("Error {{ generic: {} }}", ENOSPC));
}

TEST(Logger, LevelIsTheMostVerboseTarget) {
    TempStream stream;
    struct Case {
        std::vector<LevelFilter> levels;
        LevelFilter expected;
    };
    // No targets give Off and a single one gives its own level. In the last case Trace stands in
    // the middle, so taking the first or the last level would fail.
    for (const auto& c : {Case{{}, LevelFilter::Off}, Case{{LevelFilter::Info}, LevelFilter::Info},
                          Case{{LevelFilter::Warn, LevelFilter::Trace, LevelFilter::Off}, LevelFilter::Trace}}) {
        std::vector<std::unique_ptr<target::Target>> targets;
        for (const auto level : c.levels)
            targets.push_back(std::make_unique<StderrTarget>(StderrTarget::with_stream(level, stream.get())));
        const auto logger = Logger::create(std::move(targets), timing::Timing::now());
        EXPECT_EQ(logger.level(), c.expected);
        // Error is the least verbose level, so every filter but Off lets it through, while a Trace
        // record needs a Trace filter.
        EXPECT_EQ(logger.enabled({.level = Level::Error, .target = ""}), c.expected != LevelFilter::Off);
        EXPECT_EQ(logger.enabled({.level = Level::Trace, .target = ""}), c.expected == LevelFilter::Trace);
    }
}

TEST(Logger, HandsEachTargetTheRecordsItsLevelAccepts) {
    TempStream verbose;
    TempStream terse;
    const auto start = timing::Timing::now();
    const auto logger = Logger::create(targets_of({StderrTarget::with_stream(LevelFilter::Trace, verbose.get()),
                                                   StderrTarget::with_stream(LevelFilter::Info, terse.get())}),
                                       start);
    logger.log(record(Level::Info, "both"));
    logger.log(record(Level::Debug, "verbose only"));
    logger.flush();

    // The exact time in the stamp varies from run to run, so the checks look for the part of the
    // line after it.
    const auto verbose_text = verbose.contents();
    EXPECT_NE(verbose_text.find("INFO\x1b[39m] (\x1b[38;5;6mgorlet::test\x1b[39m) both\n"), std::string::npos);
    EXPECT_NE(verbose_text.find("DEBUG\x1b[39m] (\x1b[38;5;6mgorlet::test\x1b[39m) verbose only\n"), std::string::npos);
    EXPECT_NE(terse.contents().find(") both\n"), std::string::npos);
    EXPECT_EQ(terse.contents().find("verbose only"), std::string::npos);
    // Stamped with the time since the logger's start, which has just begun.
    EXPECT_EQ(verbose_text.rfind("[\x1b[38;5;3m+000:00.", 0), 0u);
}

TEST(Logger, WritesTargetErrorsToStderrAndCarriesOn) {
    // The failing target stands first in the list, so a logger that went through it in order and
    // stopped at an error would leave `healthy` empty.
    FullStream full(false);
    TempStream healthy;
    const auto logger = Logger::create(targets_of({StderrTarget::with_stream(LevelFilter::Trace, full.file),
                                                   StderrTarget::with_stream(LevelFilter::Trace, healthy.get())}),
                                       timing::Timing::now());
    StderrCapture capture;
    logger.log(record(Level::Warn, "lost on the full stream"));
    logger.log(record(Level::Warn, "again"));
    const auto text = capture.finish();
    // One line for each failed write. The second record is judged afresh, as the target clears the
    // stream's error flag after a failure.
    EXPECT_EQ(text, "No space left on device\nNo space left on device\n");
    const auto delivered = healthy.contents();
    EXPECT_NE(delivered.find("lost on the full stream\n"), std::string::npos);
    EXPECT_NE(delivered.find("again\n"), std::string::npos);
}

TEST(Logger, WritesFlushErrorsToStderr) {
    FullStream full(true);
    const auto logger =
        Logger::create(targets_of({StderrTarget::with_stream(LevelFilter::Trace, full.file)}), timing::Timing::now());
    logger.log(record(Level::Info, "buffered"));
    // Capturing starts after the log call, so the text compared below comes from the flush alone.
    StderrCapture capture;
    logger.flush();
    EXPECT_EQ(capture.finish(), "No space left on device\n");
}

TEST(Timing, MeasuresForwardAndNeverNegative) {
    const auto earlier = timing::Timing::now();
    const auto later = timing::Timing::now();
    // Two readings of the clock may be equal, hence no strict comparison; the reversed difference
    // is clamped to zero.
    EXPECT_GE(later.duration_since(earlier), 0ns);
    EXPECT_EQ(earlier.duration_since(later), 0ns);
}

}  // namespace
}  // namespace pellam_logger
