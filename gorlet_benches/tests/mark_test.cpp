/*
 * Checks the timing code of the benchmark loop: the marks that record one iteration, the buffer
 * that prints records in batches, the duration arithmetic and the final summary. Most tests build
 * records from fixed instants through at() and record_with_spans(), so that the expected text can
 * be written out to the nanosecond. Output goes to a CapturedStream, whose take() returns just
 * what was printed since the previous call. A few tests use the process-wide MARK_BUFFER instead,
 * and these call init_static() before a record is finished. Stops of the program are checked in
 * child processes, by exit code and by what was written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <vector>

#include "gorlet_benches/src/mark.hpp"
#include "platform/fatal/fatal.hpp"

namespace gorlet_benches::mark {
namespace {

using namespace std::chrono_literals;

// A real stream backed by a temporary file, read back as text.
class CapturedStream {
public:
    // std::tmpfile opens for both writing and reading, which lets take() read back through the
    // same FILE that the tested code writes to.
    CapturedStream() : file_(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(file_); }
    // A copy would hold the same FILE, and the two destructors would close it twice.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Lends the FILE; this object still closes it. The tests declare the stream before the
    // MarkBuffer that prints to it, so the buffer is destroyed first.
    [[nodiscard]] std::FILE* file() const { return file_; }

    // Everything written since the last call.
    std::string take() {
        // C requires a flush or a seek between writing and reading on one stream; without it the
        // bytes still buffered could be missed.
        std::fflush(file_);
        // The position is the end of the text, because each call leaves it there. With 100 bytes
        // written, the first call reads 0 to 100; a second call with nothing new finds end equal
        // to read_ and returns an empty string.
        const long end = std::ftell(file_);
        std::string text(static_cast<std::size_t>(end - read_), '\0');
        std::fseek(file_, read_, SEEK_SET);
        const std::size_t got = std::fread(text.data(), 1, text.size(), file_);
        // A short read trims the string, so no padding zeros reach a comparison.
        text.resize(got);
        read_ = end;
        // Switching back from reading to writing needs a seek too, and the next ftell() counts on
        // the position being at the end.
        std::fseek(file_, end, SEEK_SET);
        return text;
    }

private:
    std::FILE* file_;
    long read_ = 0;
};

// Instants at a fixed distance from the clock's origin keep the expected values independent of
// when the test runs.
constexpr Instant at(std::chrono::nanoseconds since_origin) { return Instant{} + since_origin; }

// A complete record whose spans are `phases` nanoseconds each, in loop order.
LoopMarkState record_with_spans(Instant start, const std::array<std::int64_t, 8>& phases) {
    // Each time point ends one phase and begins the next, so the spans are summed up: {1200, 5,
    // ...} gives start + 1200 ns, then start + 1205 ns. The eighth point is the finish, and its
    // distance from start is the total.
    LoopMarkState::Points points;
    Instant t = start;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        t += std::chrono::nanoseconds(phases[i]);
        points[i] = t;
    }
    return LoopMarkState::from_time_points(start, points);
}

// The search resumes one character after each match, so overlapping matches count as well: "aa"
// occurs twice in "aaa". The pieces searched for here cannot overlap themselves.
std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

TEST(LoopMarkState, RendersEachPhaseAndTheTotalInNanoseconds) {
    // The values include a zero span and one above two seconds, which must still print as plain
    // nanoseconds. Their sum is the 2123489008 expected as total.
    const auto record = record_with_spans(at(5s), {1200, 5, 0, 31'000, 7, 123'456'789, 2'000'000'003, 4});
    EXPECT_EQ(fmt::format("{}", record),
              "{ preinit = 1200, acquire = 5, uniform = 0, command = 31000, submit = 7, present = 123456789, "
              "wait = 2000000003, update = 4, total = 2123489008 }");
}

TEST(LoopMarkState, MarksSetTheirTimePointsInOrder) {
    auto marks = LoopMarkState::start();
    // A fresh record knows just its start time; its time points are unset until their marks are
    // called.
    for (const auto& point : marks.time_points()) EXPECT_FALSE(point);
    marks.before_acquire();
    marks.before_uniform();
    marks.before_command();
    marks.before_submit();
    marks.before_present();
    marks.before_wait();
    // Read right before the update mark, as a lower bound for the time point it stores.
    const Instant first_update = now();
    marks.before_update();
    marks.before_update();  // a second call overwrites the first
    Instant previous = marks.start_time();
    // Stops short of Finish, which none of the before_ marks sets. Neighbouring points may be
    // equal, since two clock readings in a row can return the same value.
    for (std::size_t i = 0; i < LoopMarkState::Finish; ++i) {
        ASSERT_TRUE(marks.time_points()[i]) << i;
        EXPECT_LE(previous, *marks.time_points()[i]) << i;
        previous = *marks.time_points()[i];
    }
    EXPECT_GE(*marks.time_points()[LoopMarkState::BeforeUpdate], first_update);
    EXPECT_FALSE(marks.time_points()[LoopMarkState::Finish]);
}

TEST(LoopMarkState, RenderingARecordWithAMissingTimePointStops) {
    // The statement runs in a child process, as the stop ends the process it happens in. The marks
    // end at before_command, so before_submit is the first point missing, and the message must
    // name that one although later ones are missing too.
    EXPECT_EXIT(
        {
            auto marks = LoopMarkState::start();
            marks.before_acquire();
            marks.before_uniform();
            marks.before_command();
            (void)fmt::format("{}", marks);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "without its before_submit time point");
}

TEST(LoopMarkState, FinishAppendsToTheProcessBufferWithItsFinishTimePoint) {
    // Has to come before finish(): the capacity checked next is there so that a whole batch fits
    // without reallocation.
    init_static();
    ASSERT_GE(MARK_BUFFER.capacity(), MarkBuffer::batch_size);
    // The buffer belongs to the process and may already hold records, so the test compares against
    // the size before, not against zero.
    const std::size_t before = MARK_BUFFER.records().size();
    auto marks = LoopMarkState::start();
    marks.before_acquire();
    marks.before_uniform();
    marks.before_command();
    marks.before_submit();
    marks.before_present();
    marks.before_wait();
    marks.before_update();
    LoopMarkState::finish(marks);
    ASSERT_EQ(MARK_BUFFER.records().size(), before + 1);
    // The checks look at the stored record, since finish() is what adds the last time point on the
    // way into the buffer.
    const auto& stored = MARK_BUFFER.records().back();
    ASSERT_TRUE(stored.time_points()[LoopMarkState::Finish]);
    EXPECT_GE(*stored.time_points()[LoopMarkState::Finish], *stored.time_points()[LoopMarkState::BeforeUpdate]);
    cleanup_static();
    EXPECT_TRUE(MARK_BUFFER.records().empty());
}

// Pushes `iterations` records as the loop would, then flushes as the
// clean-up does; returns the lines printed during the loop and at clean-up.
struct BatchRun {
    // One entry for each push that printed something, so one entry per full batch.
    std::vector<std::string> loop_lines;
    std::string cleanup_output;
};

BatchRun run_batches(std::size_t iterations) {
    CapturedStream stream;
    MarkBuffer buffer(stream.file());
    buffer.reserve();
    // Reserved storage must stay in place through all pushes and printed batches; a changed
    // address means that the buffer allocated in the middle of the loop being timed.
    const LoopMarkState* storage = buffer.records().data();
    BatchRun run;
    for (std::size_t i = 0; i < iterations; ++i) {
        // The last span carries the index, which lets the caller find a record in the text. The
        // first seven spans add up to 28, so record i has the total 28 + i.
        buffer.push(record_with_spans(at(std::chrono::seconds(i)), {1, 2, 3, 4, 5, 6, 7, static_cast<int>(i)}));
        // Taking the output after each push keeps two batches from running together into one
        // string.
        if (std::string printed = stream.take(); !printed.empty()) run.loop_lines.push_back(printed);
        EXPECT_EQ(buffer.records().data(), storage) << "the buffer reallocated at record " << i;
    }
    buffer.flush();
    run.cleanup_output = stream.take();
    // The first flush must have emptied the buffer, or the records would be printed again here.
    buffer.flush();
    EXPECT_EQ(stream.take(), "") << "an empty buffer prints nothing";
    return run;
}

// The cases sit around the batch size of 1000: at 999 nothing is printed in the loop, at 1000 the
// last push prints everything and clean-up has nothing left. With 2500, the loop prints records 0
// to 999 and 1000 to 1999, and clean-up the last 500.
TEST(MarkBuffer, PrintsFullBatchesDuringTheLoopAndTheRestAtCleanup) {
    struct Case {
        std::size_t iterations;
        std::vector<std::size_t> loop_batches;
        std::size_t cleanup_batch;  // 0: nothing printed at clean-up
    };
    for (const Case& c : {Case{1, {}, 1}, Case{999, {}, 999}, Case{1000, {1000}, 0},
                          Case{2500, {1000, 1000}, 500}}) {
        SCOPED_TRACE(c.iterations);
        const BatchRun run = run_batches(c.iterations);
        ASSERT_EQ(run.loop_lines.size(), c.loop_batches.size());
        std::size_t first = 0;
        for (std::size_t b = 0; b < run.loop_lines.size(); ++b) {
            const std::string& line = run.loop_lines[b];
            // A line holds up to a thousand records, so a failure shows its first 60 characters
            // only.
            EXPECT_TRUE(line.starts_with("MARK_BUFFER: [{ preinit = 1, ")) << line.substr(0, 60);
            EXPECT_TRUE(line.ends_with(" }]\n"));
            EXPECT_EQ(count_of(line, "\n"), 1u);
            EXPECT_EQ(count_of(line, "{ preinit = "), c.loop_batches[b]);
            // Records keep their order: the update span carries the index.
            EXPECT_NE(line.find(fmt::format("update = {}, total", first)), std::string::npos);
            // The ", total" after the number makes the match exact: looking for index 1 does not
            // find 10 or 1000.
            EXPECT_NE(line.find(fmt::format("update = {}, total", first + c.loop_batches[b] - 1)),
                      std::string::npos);
            first += c.loop_batches[b];
        }
        if (c.cleanup_batch == 0) {
            EXPECT_EQ(run.cleanup_output, "");
        } else {
            EXPECT_TRUE(run.cleanup_output.starts_with("MARK_BUFFER: [{ "));
            // For 2500 iterations the last record is number 2499 with the total 28 + 2499 = 2527.
            // The doubled brace is how fmt writes a single one.
            EXPECT_TRUE(run.cleanup_output.ends_with(fmt::format("update = {}, total = {} }}]\n",
                                                                 c.iterations - 1, 28 + c.iterations - 1)));
            EXPECT_EQ(count_of(run.cleanup_output, "{ preinit = "), c.cleanup_batch);
        }
    }
}

TEST(MarkBuffer, AFullBatchReachesAPipeWhenItIsPrinted) {
    // A reader of the programs' output (the benchmark report) takes each
    // batch as it comes: the whole line must be through the pipe at once,
    // not held back in the stream's buffer until the next batch.
    int fds[2];
#if defined(_WIN32)
    // Binary mode keeps Windows from translating line ends on the way through the pipe.
    ASSERT_EQ(::_pipe(fds, 1 << 16, _O_BINARY), 0);
#else
    ASSERT_EQ(::pipe(fds), 0);
#endif
    // The stream takes over the write end, so the fclose() below closes fds[1] as well and just
    // the read end is closed by hand.
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    // The reader needs its own thread. A batch is about 115 000 bytes, which can be more than a
    // pipe holds, and push() would then block until someone reads.
    auto reader = std::async(std::launch::async, [read_end = fds[0]] {
        std::string seen;
        char chunk[65536];
        // A closing bracket appears in the line only at its very end, so this cannot match in the
        // middle of a batch, however the reads split it.
        while (!seen.ends_with("]\n")) {
            const ssize_t n = ::read(read_end, chunk, sizeof chunk);
            // Zero means that the write end was closed, a negative value that the read failed;
            // both end the wait with what has arrived so far.
            if (n <= 0) break;
            seen.append(chunk, static_cast<std::size_t>(n));
        }
        return seen;
    });
    MarkBuffer buffer(out);
    buffer.reserve();
    for (std::size_t i = 0; i < MarkBuffer::batch_size; ++i) {
        // The last of these pushes completes the batch and prints it. The test calls no flush, so
        // the line has to get through on its own.
        buffer.push(record_with_spans(at(std::chrono::seconds(i)), {1, 2, 3, 4, 5, 6, 7, 8}));
    }
    // Must be decided before the stream is closed: fclose() writes out held-back bytes, after
    // which a late line would look like one that came in time.
    const bool arrived = reader.wait_for(5s) == std::future_status::ready;
    std::fclose(out);  // ends a reader that is still waiting
    // Waits for the reader to end, so the read end is not closed under a running read.
    const std::string seen = reader.get();
    ::close(fds[0]);
    EXPECT_TRUE(arrived) << "the batch line was held back; " << seen.size() << " bytes had arrived";
    EXPECT_EQ(count_of(seen, "{ preinit = "), MarkBuffer::batch_size);
}

TEST(MarkBuffer, SeparatesRecordsWithCommas) {
    CapturedStream stream;
    MarkBuffer buffer(stream.file());
    buffer.reserve();
    buffer.push(record_with_spans(at(0s), {1, 1, 1, 1, 1, 1, 1, 1}));
    // Zero spans are printed like the others, and this total of 9 does not include the first
    // record's 8.
    buffer.push(record_with_spans(at(1s), {0, 0, 0, 0, 0, 0, 0, 9}));
    buffer.flush();
    EXPECT_EQ(stream.take(),
              "MARK_BUFFER: [{ preinit = 1, acquire = 1, uniform = 1, command = 1, submit = 1, present = 1, "
              "wait = 1, update = 1, total = 8 }, { preinit = 0, acquire = 0, uniform = 0, command = 0, submit = 0, "
              "present = 0, wait = 0, update = 9, total = 9 }]\n");
}

// Seconds and nanoseconds are kept apart, the nanoseconds below one second. An end before its
// start, as with 3 s to 2 s, gives zero instead of a wrapped unsigned value.
TEST(Duration, SplitsSpansAndNeverGoesNegative) {
    EXPECT_EQ(Duration::between(at(1s), at(3s + 4'090'117ns)), (Duration{2, 4'090'117}));
    EXPECT_EQ(Duration::between(at(3s), at(3s)), (Duration{0, 0}));
    EXPECT_EQ(Duration::between(at(3s), at(2s)), (Duration{0, 0}));
    EXPECT_FLOAT_EQ((Duration{1, 500'000'000}.as_secs_f32()), 1.5f);
    // The nanosecond count of the longest duration needs 128 bits.
    EXPECT_EQ(fmt::format("{}", Duration{UINT64_MAX, 999'999'999}.as_nanos()), "18446744073709551615999999999");
}

// Whole seconds are divided first, then their remainder in nanoseconds and the nanosecond part,
// each rounded down on its own. For 10 s 5 ns over 3 this gives 333 333 333 + 1, one less than
// dividing 10 000 000 005 ns at once. A count of zero gives a zero duration.
TEST(Duration, PerIterationDividesSecondsAndCarriesTheirRemainder) {
    struct Case {
        Duration loop;
        std::uint64_t count;
        Duration expected;
    };
    for (const Case& c : {
             Case{{10, 5}, 3, {3, 333'333'334}},             // 10 s mod 3 carried: 333 333 333 + 5 / 3
             Case{{3, 0}, 2, {1, 500'000'000}},
             Case{{0, 999'999'999}, 1, {0, 999'999'999}},
             Case{{1, 999'999'999}, 2, {0, 999'999'999}},    // 499 999 999 + 500 000 000
             Case{{400, 123'456'789}, 100'000, {0, 4'001'234}},
             Case{{7, 7}, 1, {7, 7}},
             Case{{20, 0}, 5'000'000'000, {0, 4}},           // beyond 32 bits, no overflow
             // The carried remainder times 10^9 beyond 64 bits.
             Case{{(1ull << 40) + 12'345, 7}, (1ull << 33) + 3, {128, 1392}},
             Case{{123'456'789'012, 5}, (1ull << 32) + 1, {28, 744'523'642}},
             Case{{UINT64_MAX - 1, 0}, UINT64_MAX, {0, 999'999'999}},
             Case{{20, 0}, 0, {0, 0}},
         }) {
        EXPECT_EQ(c.loop.per_iteration(c.count), c.expected) << c.loop.seconds << "s " << c.loop.nanoseconds
                                                             << "ns / " << c.count;
    }
}

// Two digits are a minimum for the seconds, so 100 and 12345 are printed whole. The nanoseconds
// always fill three groups: 4 090 117 becomes 004_090_117.
TEST(PrettyDuration, PadsSecondsToTwoAndEachGroupToThreeDigits) {
    struct Case {
        Duration duration;
        std::string_view text;
    };
    for (const Case& c : {Case{{2, 4'090'117}, "02.004_090_117 sec"}, Case{{0, 0}, "00.000_000_000 sec"},
                          Case{{100, 0}, "100.000_000_000 sec"}, Case{{5, 999'999'999}, "05.999_999_999 sec"},
                          Case{{12'345, 1000}, "12345.000_001_000 sec"}, Case{{10, 1}, "10.000_000_001 sec"}}) {
        EXPECT_EQ(fmt::format("{}", PrettyDuration{c.duration}), c.text);
    }
}

TEST(PrettyHeader, RightAlignsInEightColumnsThenATab) {
    for (auto [label, text] : {std::pair<std::string_view, std::string_view>{"preinit", " preinit\t"},
                               {"init", "    init\t"}, {"upload", "  upload\t"}, {"loop", "    loop\t"},
                               {"cleanup", " cleanup\t"}, {"total", "   total\t"}}) {
        EXPECT_EQ(fmt::format("{}", PrettyHeader{label}), text);
    }
}

std::string summary(std::uint64_t iterations, std::chrono::nanoseconds loop) {
    CapturedStream stream;
    const Instant preinit = at(1s);
    const Instant init = preinit + 2s + 4'090'117ns;
    const Instant upload = init;  // a zero span
    const Instant loop_start = upload + 123s + 1ns;
    const Instant cleanup = loop_start + loop;
    const Instant end = cleanup + 50ms;
    write_summary(stream.file(), preinit, init, upload, loop_start, iterations, cleanup, end);
    return stream.take();
}

TEST(Summary, PrintsTheSpansTheLoopLineAndTheTotal) {
    EXPECT_EQ(summary(3, 10s + 5ns),
              "\n"
              " preinit\t02.004_090_117 sec\n"
              "    init\t00.000_000_000 sec\n"
              "  upload\t123.000_000_001 sec\n"
              "    loop\t10.000_000_005 sec\t(_____3 iterations/03.333_333_334 sec per iteration)\n"
              " cleanup\t00.050_000_000 sec\n"
              "\n"
              "   total\t135.054_090_123 sec\n"
              "\n");
}

// Six columns are a minimum as well: 1234567 has seven digits and is printed in full, without
// underscores.
TEST(Summary, PadsTheIterationCountWithUnderscoresToSixColumns) {
    struct Case {
        std::uint64_t iterations;
        std::string_view count;
    };
    for (const Case& c : {Case{1, "_____1"}, Case{10, "____10"}, Case{10'000, "_10000"}, Case{100'000, "100000"},
                          Case{1'234'567, "1234567"}}) {
        const std::string text = summary(c.iterations, 4s);
        // The tab and parenthesis in front pin the start of the count, so one underscore too many
        // would fail.
        EXPECT_NE(text.find(fmt::format("\t({} iterations/", c.count)), std::string::npos) << text;
    }
    EXPECT_NE(summary(100'000, 400s + 123'456'789ns).find("(100000 iterations/00.004_001_234 sec per iteration)"),
              std::string::npos);
}

// The timings are the run's product: a stream that refuses them stops the
// program with the cause, whether it is the records or the summary.
TEST(MarkDeathTest, OutputThatCannotBeWrittenStops) {
    // On Linux, /dev/full opens normally and fails writes with "No space left on device". Exit
    // code 3 differs from EXIT_FAILURE, so a missing device is not mistaken for the expected stop.
    const auto full = [] {
        std::FILE* file = std::fopen("/dev/full", "w");
        if (file == nullptr) std::exit(3);
        return file;
    };
    EXPECT_EXIT(
        {
            MarkBuffer buffer(full());
            buffer.reserve();
            buffer.push(record_with_spans(at(0s), {1, 2, 3, 4, 5, 6, 7, 8}));
            buffer.flush();
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "^Could not write timing records: No space left on device\n$");
    EXPECT_EXIT(
        {
            MarkBuffer buffer(full());
            buffer.reserve();
            for (std::size_t i = 0; i < MarkBuffer::batch_size; ++i) {
                // No flush follows, so the error must come out of the push that fills the batch.
                buffer.push(record_with_spans(at(0s), {1, 2, 3, 4, 5, 6, 7, 8}));
            }
            std::exit(0);  // not reached: the full batch stops
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "^Could not write timing records: No space left on device\n$");
    EXPECT_EXIT(write_summary(full(), at(0s), at(1s), at(2s), at(3s), 1, at(4s), at(5s)),
                ::testing::ExitedWithCode(EXIT_FAILURE), "^Could not write summary: No space left on device\n$");
}

// Once the loop is over, a stop first prints the records still buffered, then
// its message; before that, a stop prints nothing of the run.
TEST(MarkDeathTest, AStopAfterTheLoopPrintsTheBufferedRecordsBeforeItsMessage) {
    // Runs in the death test's child, so redirecting the standard streams does not touch the
    // test's own output.
    const auto stop_with_a_record = [](const std::string& path, bool after_loop) {
        // Both streams into one file, to see their order.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both descriptors are duplicates of one open file and share its position, so neither
        // stream overwrites the other and the text stands in the order of writing.
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) std::exit(3);
        init_static();
        auto marks = LoopMarkState::start();
        marks.before_acquire();
        marks.before_uniform();
        marks.before_command();
        marks.before_submit();
        marks.before_present();
        marks.before_wait();
        marks.before_update();
        LoopMarkState::finish(marks);
        // This call is all that differs between the two runs; the buffer holds one record in both.
        if (after_loop) keep_records_on_stop();
        platform::fatal("Could not wait for device: ERROR_DEVICE_LOST");
    };
    for (const bool after_loop : {false, true}) {
        // Named by the parent's process id, which a death test's child
        // re-executed on Windows reads from its environment.
        if (std::getenv("GORLET_MARK_TEST_PID") == nullptr) {
#if defined(_WIN32)
            ::_putenv_s("GORLET_MARK_TEST_PID", std::to_string(::getpid()).c_str());
#else
            ::setenv("GORLET_MARK_TEST_PID", std::to_string(::getpid()).c_str(), 1);
#endif
        }
        // The flag is formatted as "false" or "true", which gives the two runs separate files.
        const std::string path = fmt::format("{}/gorlet_mark_test_{}_{}.txt",
                                             std::filesystem::temp_directory_path().string(),
                                             std::getenv("GORLET_MARK_TEST_PID"), after_loop);
        // Standard error goes to the file, so there is no message to match here; the text is
        // checked below.
        EXPECT_EXIT(stop_with_a_record(path, after_loop), ::testing::ExitedWithCode(EXIT_FAILURE), "");
        std::string text;
        {
            std::ifstream file(path);  // closed before the removal, which Windows refuses while open
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(path);
        const std::string stop = "Could not wait for device: ERROR_DEVICE_LOST\n";
        if (after_loop) {
            EXPECT_TRUE(text.starts_with("MARK_BUFFER: [{ preinit = ")) << text;
            EXPECT_EQ(count_of(text, "{ preinit = "), 1u) << text;
            EXPECT_TRUE(text.ends_with(" }]\n" + stop)) << text;
        } else {
            // The full comparison proves that the buffered record was not printed.
            EXPECT_EQ(text, stop);
        }
    }
}

}  // namespace
}  // namespace gorlet_benches::mark
