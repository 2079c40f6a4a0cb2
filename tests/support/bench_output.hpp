// Reading back what a benchmark program prints on standard output: the
// batches of timing records and the summary. Strict: any deviation from the
// printed format is an error naming the line.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gorlet::test {

// One timing record: the nine spans in nanoseconds, in printed order.
struct MarkRecord {
    static constexpr std::array<std::string_view, 9> labels{"preinit", "acquire", "uniform", "command", "submit",
                                                            "present", "wait",    "update",  "total"};
    std::array<std::uint64_t, 9> nanos{};

    [[nodiscard]] std::uint64_t total() const { return nanos[8]; }
    // preinit + acquire + ... + update, which must equal `total`.
    [[nodiscard]] std::uint64_t sum_of_phases() const;
};

struct SummaryDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;

    [[nodiscard]] unsigned __int128 total_nanos() const {
        return static_cast<unsigned __int128>(seconds) * 1'000'000'000u + nanos;
    }
};

struct BenchmarkOutput {
    // One entry per "MARK_BUFFER: " line, in order.
    std::vector<std::vector<MarkRecord>> batches;
    SummaryDuration preinit, init, upload, loop, cleanup, total;
    std::uint64_t iterations = 0;
    SummaryDuration per_iteration;

    [[nodiscard]] std::size_t record_count() const;
};

[[nodiscard]] std::expected<BenchmarkOutput, std::string> parse_benchmark_output(std::string_view text);

// The output of a run that stopped before its summary: batch lines only.
[[nodiscard]] std::expected<std::vector<std::vector<MarkRecord>>, std::string> parse_record_batches(
    std::string_view text);

}  // namespace gorlet::test
