/*
 * Checks `parse_benchmark_output` against hand-written text: batch lines of records followed by a
 * summary of phase times. `sample` joins the two parts that the tests vary, the batches and the
 * loop line, to a fixed remainder. One test reads a well-formed text back value by value, and the
 * other spoils one detail at a time and expects a refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/bench_output.hpp"

namespace gorlet::test {
namespace {

// The eight phases hold different values, so a mixed-up field shows, and they add up to the total
// of 36.
constexpr std::string_view record_a =
    "{ preinit = 1, acquire = 2, uniform = 3, command = 4, submit = 5, present = 6, wait = 7, update = 8, total = 36 }";
constexpr std::string_view record_b =
    "{ preinit = 10, acquire = 0, uniform = 0, command = 0, submit = 0, present = 0, wait = 0, update = "
    "4000000, total = 4000010 }";

std::string sample(std::string_view batches, std::string_view loop_line) {
    return std::string(batches) +
           "\n preinit\t00.012_000_001 sec\n    init\t00.000_000_000 sec\n  upload\t123.000_000_999 sec\n" +
           std::string(loop_line) + "\n cleanup\t01.100_200_300 sec\n\n   total\t02.000_000_000 sec\n\n";
}

// The count is padded to six columns with underscores, and the numbers agree: 2 iterations of
// 4,000,010 ns make 8,000,020 ns.
constexpr std::string_view good_loop = "    loop\t00.008_000_020 sec\t(_____2 iterations/00.004_000_010 sec per iteration)";

TEST(BenchmarkOutput, ReadsBatchesAndSummary) {
    const std::string text = sample(fmt::format("MARK_BUFFER: [{}, {}]\nMARK_BUFFER: [{}]\n", record_a, record_b, record_a),
                                    good_loop);
    auto output = parse_benchmark_output(text);
    ASSERT_TRUE(output) << output.error();
    ASSERT_EQ(output->batches.size(), 2u);
    EXPECT_EQ(output->batches[0].size(), 2u);
    EXPECT_EQ(output->record_count(), 3u);
    // Index 4 is the fifth phase, `submit`, which is 5 in the first record.
    EXPECT_EQ(output->batches[0][0].nanos[4], 5u);
    EXPECT_EQ(output->batches[0][1].total(), 4'000'010u);
    EXPECT_EQ(output->batches[0][0].sum_of_phases(), 36u);
    EXPECT_EQ(output->preinit.nanos, 12'000'001u);
    // Three digits of seconds are accepted. `nanos` holds only the fraction, while `total_nanos`
    // below adds the seconds: 1 s and 100,200,300 ns make 1,100,200,300.
    EXPECT_EQ(output->upload.seconds, 123u);
    EXPECT_EQ(output->upload.nanos, 999u);
    EXPECT_EQ(output->iterations, 2u);
    EXPECT_EQ(output->per_iteration.nanos, 4'000'010u);
    EXPECT_EQ(output->cleanup.total_nanos(), 1'100'200'300u);
}

TEST(BenchmarkOutput, RejectsDeviations) {
    const std::string batch = fmt::format("MARK_BUFFER: [{}]\n", record_a);
    // Seven digits outgrow the six columns and leave no padding. This must parse, which also shows
    // that the batch used in the refusals below is itself well formed.
    const std::string whole_count =
        "    loop\t00.008_000_020 sec\t(1234567 iterations/00.004_000_010 sec per iteration)";
    ASSERT_TRUE(parse_benchmark_output(sample(batch, whole_count)));

    // The cases cover an empty batch, a renamed field of the same length, wrong padding, missing
    // digits, a trailing space, a lost first character, text after the summary and a lost final
    // line break.
    for (const std::string& text : std::vector<std::string>{
             sample("MARK_BUFFER: []\n", good_loop),
             sample(fmt::format("MARK_BUFFER: [{}]\n", std::string(record_a).replace(2, 7, "prelude")), good_loop),
             sample(batch, "    loop\t00.008_000_020 sec\t(____2 iterations/00.004_000_010 sec per iteration)"),
             sample(batch, "    loop\t00.008_000_020 sec\t(     2 iterations/00.004_000_010 sec per iteration)"),
             sample(batch, "    loop\t0.008_000_020 sec\t(_____2 iterations/00.004_000_010 sec per iteration)"),
             sample(batch, "    loop\t00.08_000_020 sec\t(_____2 iterations/00.004_000_010 sec per iteration)"),
             sample(batch, std::string(good_loop) + " "),
             sample(batch, good_loop).substr(1),
             sample(batch, good_loop) + "MARK_BUFFER: []\n",
             sample(batch, good_loop).substr(0, sample(batch, good_loop).size() - 1),
         }) {
        EXPECT_FALSE(parse_benchmark_output(text)) << text;
    }
}

}  // namespace
}  // namespace gorlet::test
