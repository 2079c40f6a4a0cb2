// Frame timing of the benchmark loop: one record per iteration holding the
// time points that cut it into eight phases, the process-wide buffer that
// prints the records in batches of 1000, and the summary of the whole run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace gorlet_benches::mark {

using Clock = std::chrono::steady_clock;  // monotonic, nanosecond ticks
using Instant = Clock::time_point;

[[nodiscard]] inline Instant now() { return Clock::now(); }

// A span of time as whole seconds and the nanoseconds within the second.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0 to 999 999 999

    // From `from` to `to`; zero when `to` is the earlier one.
    [[nodiscard]] static Duration between(Instant from, Instant to);

#if defined(__SIZEOF_INT128__)
    // The whole span in nanoseconds; 128 bits so that no count of seconds
    // can overflow it. GCC and Clang only: the printed records do without.
    [[nodiscard]] unsigned __int128 as_nanos() const {
        return static_cast<unsigned __int128>(seconds) * 1'000'000'000u + nanoseconds;
    }
#endif
    // Whole seconds and the fraction, each converted to float first.
    [[nodiscard]] float as_secs_f32() const {
        return static_cast<float>(seconds) + static_cast<float>(nanoseconds) / 1'000'000'000.0f;
    }
    // The share of one of `count` iterations: seconds and nanoseconds are
    // divided separately and the seconds' remainder is carried into the
    // nanoseconds. A count of zero gives zero.
    [[nodiscard]] Duration per_iteration(std::uint64_t count) const;

    friend bool operator==(const Duration&, const Duration&) = default;
};

// A summary label, right-aligned in eight columns and followed by a tab.
struct PrettyHeader {
    std::string_view label;
};

// A duration as "SS.mmm_uuu_nnn sec".
struct PrettyDuration {
    Duration duration;
};

// The timing record of one loop iteration: its start and the eight time
// points set by the marks, in loop order. A plain value on the stack; it is
// copied into `MARK_BUFFER` by `finish`.
class LoopMarkState {
public:
    enum Point : std::size_t {
        BeforeAcquire,
        BeforeUniform,
        BeforeCommand,
        BeforeSubmit,
        BeforePresent,
        BeforeWait,
        BeforeUpdate,
        Finish,
        PointCount,
    };
    using Points = std::array<std::optional<Instant>, PointCount>;

    // A record started now, with no time point set.
    [[nodiscard]] static LoopMarkState start() { return LoopMarkState(now(), {}); }
    // A record with the given time points, e.g. to render known spans.
    [[nodiscard]] static LoopMarkState from_time_points(Instant start, const Points& points) {
        return LoopMarkState(start, points);
    }

    // Each mark sets its time point to now; a second call overwrites it.
    void before_acquire() { points_[BeforeAcquire] = now(); }
    void before_uniform() { points_[BeforeUniform] = now(); }
    void before_command() { points_[BeforeCommand] = now(); }
    void before_submit() { points_[BeforeSubmit] = now(); }
    void before_present() { points_[BeforePresent] = now(); }
    void before_wait() { points_[BeforeWait] = now(); }
    void before_update() { points_[BeforeUpdate] = now(); }

    // Ends the record: sets its finish time point and appends it to
    // `MARK_BUFFER`, which prints itself when that makes 1000 records.
    static void finish(LoopMarkState marks);

    [[nodiscard]] Instant start_time() const { return start_; }
    [[nodiscard]] const Points& time_points() const { return points_; }

private:
    LoopMarkState(Instant start, const Points& points) : start_(start), points_(points) {}
    friend class MarkBuffer;

    Instant start_;
    Points points_;
};

// Collects records and prints them to its stream as one line,
// "MARK_BUFFER: [{ … }, { … }]\n", written at once. `reserve` makes room for
// a full batch and its line up front; emptying keeps that storage, so neither
// appending nor printing allocates in the loop. The records are the
// programs' product: a line the stream does not take stops the program
// ("Could not write timing records: <cause>"). Main thread only.
class MarkBuffer {
public:
    static constexpr std::size_t batch_size = 1000;

    explicit MarkBuffer(std::FILE* out) : out_(out) {}

    void reserve();
    // Appends; when the buffer then holds a full batch, prints and empties it.
    void push(const LoopMarkState& record);
    // Prints and empties the buffer when it holds at least one record.
    void flush();
    // As `flush`, but a failed write comes back instead of stopping.
    [[nodiscard]] std::expected<void, std::error_code> try_flush();

    [[nodiscard]] std::span<const LoopMarkState> records() const { return records_; }
    [[nodiscard]] std::size_t capacity() const { return records_.capacity(); }

private:
    [[nodiscard]] std::expected<void, std::error_code> print();

    std::FILE* out_;
    std::vector<LoopMarkState> records_;
    fmt::memory_buffer line_;
};

// The process-wide record buffer, printing to standard output.
extern MarkBuffer MARK_BUFFER;

// Reserves `MARK_BUFFER`'s room; called once before the window opens.
void init_static();
// Prints the records still in `MARK_BUFFER`, if any.
void cleanup_static();
// From now on a stop prints the records still in `MARK_BUFFER` before its
// message, so that a failure in or after the loop loses none of them.
void keep_records_on_stop();

// The run's summary: start-up, bring-up, upload, loop (with the iteration
// count and the time per iteration) and clean-up spans, then the total; one
// print per line. A line the stream does not take stops the program
// ("Could not write summary: <cause>").
void output_summary(Instant preinit_start, Instant init_start, Instant upload_start, Instant loop_start,
                    std::uint64_t iterations, Instant cleanup_start, Instant end);
void write_summary(std::FILE* out, Instant preinit_start, Instant init_start, Instant upload_start,
                   Instant loop_start, std::uint64_t iterations, Instant cleanup_start, Instant end);

}  // namespace gorlet_benches::mark

// "{ preinit = 1200, acquire = …, total = … }", each span in nanoseconds.
// Every time point must be set: a record with a missing one stops the
// program when it is rendered.
template <>
struct fmt::formatter<gorlet_benches::mark::LoopMarkState> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::appender format(const gorlet_benches::mark::LoopMarkState& record, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<gorlet_benches::mark::PrettyHeader> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::appender format(const gorlet_benches::mark::PrettyHeader& header, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<gorlet_benches::mark::PrettyDuration> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::appender format(const gorlet_benches::mark::PrettyDuration& duration, fmt::format_context& ctx) const;
};
