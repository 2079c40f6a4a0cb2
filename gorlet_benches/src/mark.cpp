#include "gorlet_benches/src/mark.hpp"

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "platform/fatal/fatal.hpp"

namespace gorlet_benches::mark {
namespace {

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

// Generous room for one printed record, so a full batch fits the line
// reserved up front: the labels take about 110 characters, each span is a
// handful of digits.
constexpr std::size_t reserved_chars_per_record = 256;

// (remainder * 10^9) / count for remainder < count, in plain 64-bit
// arithmetic: when the product would not fit, the multiplication runs bit by
// bit over 10^9 with the quotient and the remainder kept apart, each step
// staying below `count`.
std::uint64_t carried_nanos(std::uint64_t remainder, std::uint64_t count) {
    if (remainder <= UINT64_MAX / nanos_per_second) return remainder * nanos_per_second / count;
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;  // quotient * count + rest = remainder * (the bits of 10^9 so far)
    for (int bit = 29; bit >= 0; --bit) {
        quotient <<= 1;
        if (rest >= count - rest) {
            rest -= count - rest;
            ++quotient;
        } else {
            rest <<= 1;
        }
        if ((nanos_per_second >> bit) & 1u) {
            if (rest >= count - remainder) {
                rest -= count - remainder;
                ++quotient;
            } else {
                rest += remainder;
            }
        }
    }
    return quotient;
}

// Writes all of `text` and flushes the stream, so that a reader sees it at
// once and a failure shows now rather than at exit, when nobody can report
// it. The failure is the system's error.
std::expected<void, std::error_code> write_and_flush(std::FILE* out, std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) return {};
    // errno is set by the write that failed; a stream error without one is
    // still a failed write.
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(out);
    return std::unexpected(std::error_code(error, std::generic_category()));
}

[[noreturn]] void stop_on_write_failure(std::string_view what, std::error_code error) {
    platform::fatal(fmt::format("Could not write {}", what), error.message());
}

void print_records_on_stop() {
    // The stop's own message follows; a failed write is noted before it.
    if (const auto printed = MARK_BUFFER.try_flush(); !printed) {
        const std::string note = fmt::format("Could not write timing records: {}\n", printed.error().message());
        std::fwrite(note.data(), 1, note.size(), stderr);
    }
}

}  // namespace

MarkBuffer MARK_BUFFER(stdout);

Duration Duration::between(Instant from, Instant to) {
    if (to <= from) return {};
    const auto nanos = static_cast<std::uint64_t>(std::chrono::nanoseconds(to - from).count());
    return {nanos / nanos_per_second, static_cast<std::uint32_t>(nanos % nanos_per_second)};
}

Duration Duration::per_iteration(std::uint64_t count) const {
    if (count == 0) return {};
    const std::uint64_t carried = carried_nanos(seconds % count, count);
    std::uint64_t whole = seconds / count;
    std::uint64_t nanos = nanoseconds / count + carried;
    whole += nanos / nanos_per_second;
    nanos %= nanos_per_second;
    return {whole, static_cast<std::uint32_t>(nanos)};
}

void MarkBuffer::reserve() {
    records_.reserve(batch_size);
    line_.reserve(batch_size * reserved_chars_per_record);
}

void MarkBuffer::push(const LoopMarkState& record) {
    records_.push_back(record);
    if (records_.size() < batch_size) return;
    if (const auto printed = print(); !printed) [[unlikely]] {
        stop_on_write_failure("timing records", printed.error());
    }
}

void MarkBuffer::flush() {
    if (const auto printed = try_flush(); !printed) stop_on_write_failure("timing records", printed.error());
}

std::expected<void, std::error_code> MarkBuffer::try_flush() {
    if (records_.empty()) return {};
    return print();
}

std::expected<void, std::error_code> MarkBuffer::print() {
    line_.clear();
    auto out = std::back_inserter(line_);
    fmt::format_to(out, "MARK_BUFFER: [");
    for (std::size_t i = 0; i < records_.size(); ++i) {
        fmt::format_to(out, "{}{}", i == 0 ? "" : ", ", records_[i]);
    }
    fmt::format_to(out, "]\n");
    records_.clear();
    // Through a pipe stdio would hold back the line's tail until the next
    // batch; a reader must see each batch when it is printed.
    return write_and_flush(out_, std::string_view(line_.data(), line_.size()));
}

void LoopMarkState::finish(LoopMarkState marks) {
    marks.points_[Finish] = now();
    MARK_BUFFER.push(marks);
}

void init_static() { MARK_BUFFER.reserve(); }

void cleanup_static() { MARK_BUFFER.flush(); }

void keep_records_on_stop() { platform::set_stop_hook(print_records_on_stop); }

void write_summary(std::FILE* out, Instant preinit_start, Instant init_start, Instant upload_start,
                   Instant loop_start, std::uint64_t iterations, Instant cleanup_start, Instant end) {
    const auto print = [out]<class... Args>(fmt::format_string<Args...> format, Args&&... args) {
        const std::string line = fmt::format(format, std::forward<Args>(args)...);
        if (const auto written = write_and_flush(out, line); !written) {
            stop_on_write_failure("summary", written.error());
        }
    };
    const auto span = [&print](std::string_view label, Instant from, Instant to) {
        print("{}{}\n", PrettyHeader{label}, PrettyDuration{Duration::between(from, to)});
    };
    const Duration loop = Duration::between(loop_start, cleanup_start);

    print("\n");
    span("preinit", preinit_start, init_start);
    span("init", init_start, upload_start);
    span("upload", upload_start, loop_start);
    print("{}{}\t({:_>6} iterations/{} per iteration)\n", PrettyHeader{"loop"}, PrettyDuration{loop}, iterations,
          PrettyDuration{loop.per_iteration(iterations)});
    span("cleanup", cleanup_start, end);
    print("\n");
    span("total", preinit_start, end);
    print("\n");
}

void output_summary(Instant preinit_start, Instant init_start, Instant upload_start, Instant loop_start,
                    std::uint64_t iterations, Instant cleanup_start, Instant end) {
    write_summary(stdout, preinit_start, init_start, upload_start, loop_start, iterations, cleanup_start, end);
}

}  // namespace gorlet_benches::mark

namespace {

using gorlet_benches::mark::Duration;
using gorlet_benches::mark::Instant;
using gorlet_benches::mark::LoopMarkState;

// A span as its plain count of nanoseconds. Since the nanoseconds are below
// 10^9, that count reads as the seconds followed by nine digits of
// nanoseconds, so no 128-bit arithmetic is needed for any span.
fmt::appender format_nanos(fmt::appender out, const Duration& span) {
    if (span.seconds == 0) return fmt::format_to(out, "{}", span.nanoseconds);
    return fmt::format_to(out, "{}{:09}", span.seconds, span.nanoseconds);
}

constexpr std::array<std::string_view, LoopMarkState::PointCount> point_names{
    "before_acquire", "before_uniform", "before_command", "before_submit",
    "before_present", "before_wait",    "before_update",  "finish"};

}  // namespace

fmt::appender fmt::formatter<LoopMarkState>::format(const LoopMarkState& record, fmt::format_context& ctx) const {
    // Each label names the phase that starts at its time point; "total"
    // spans the whole record.
    static constexpr std::array<std::string_view, LoopMarkState::PointCount> labels{
        "{ preinit = ", ", acquire = ", ", uniform = ", ", command = ",
        ", submit = ",  ", present = ", ", wait = ",    ", update = "};

    std::array<Instant, LoopMarkState::PointCount> points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& point = record.time_points()[i];
        if (!point) {
            platform::fatal(fmt::format("timing record printed without its {} time point", point_names[i]));
        }
        points[i] = *point;
    }
    auto out = ctx.out();
    Instant from = record.start_time();
    for (std::size_t i = 0; i < points.size(); ++i) {
        out = format_nanos(fmt::format_to(out, "{}", labels[i]), Duration::between(from, points[i]));
        from = points[i];
    }
    out = format_nanos(fmt::format_to(out, ", total = "),
                       Duration::between(record.start_time(), points[LoopMarkState::Finish]));
    return fmt::format_to(out, " }}");
}

fmt::appender fmt::formatter<gorlet_benches::mark::PrettyHeader>::format(
    const gorlet_benches::mark::PrettyHeader& header, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{:>8}\t", header.label);
}

fmt::appender fmt::formatter<gorlet_benches::mark::PrettyDuration>::format(
    const gorlet_benches::mark::PrettyDuration& pretty, fmt::format_context& ctx) const {
    const Duration& d = pretty.duration;
    return fmt::format_to(ctx.out(), "{:02}.{:03}_{:03}_{:03} sec", d.seconds, d.nanoseconds / 1'000'000,
                          d.nanoseconds / 1000 % 1000, d.nanoseconds % 1000);
}
