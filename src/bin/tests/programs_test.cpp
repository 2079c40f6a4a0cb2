// Both programs, end to end: start on Xvfb, run, close on the window
// manager's request, exit 0 and print their records and summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/bench_output.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace gorlet::test {

// How GoogleTest prints a case's parameter.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::TestWithParam<Program> {
protected:
    XvfbServer xvfb_ = XvfbServer::start();
};

// Runs the program until its window has been open for `run_time`, then asks
// the window to close the way a window manager does.
// Runs the program until its first batch of records (1000 frames) is printed,
// then closes its window: a count of frames, not a time, so a loaded machine
// still gives more than one batch.
ProcessResult run_and_close(const XvfbServer& xvfb, const Program& program) {
    auto child = ChildProcess::spawn({.program = build_dir() / program.name,
                                      .env = {xvfb.display_env()},
                                      .working_dir = build_dir()});
    if (!child) throw std::runtime_error(child.error());
    auto x11 = X11Connection::open(xvfb.display());
    if (!x11) throw std::runtime_error(x11.error());

    auto window = x11->find_window(program.title, 60s);
    if (!window) {
        const ExitStatus status = child->wait(1s);
        ADD_FAILURE() << window.error() << "; program " << fmt::format("{}", status) << "; stderr:\n"
                      << child->stderr_text();
        return {status, child->stdout_text(), child->stderr_text()};
    }
    auto geometry = x11->geometry(*window);
    EXPECT_TRUE(geometry && geometry->width == 1200 && geometry->height == 675)
        << (geometry ? fmt::format("{}x{}", geometry->width, geometry->height) : geometry.error());

    EXPECT_TRUE(child->wait_for_stdout("MARK_BUFFER: ", 120s)) << "no batch of records within 120 s";
    EXPECT_TRUE(child->running()) << "the program ended before its window was closed";
    if (auto sent = x11->send_close_request(*window); !sent) ADD_FAILURE() << sent.error();
    const ExitStatus status = child->wait(120s);
    return {status, child->stdout_text(), child->stderr_text()};
}

TEST_P(ProgramTest, RunsUntilItsWindowIsClosedAndPrintsRecordsAndSummary) {
    // Closed once the first batch is out, so more than one batch is printed.
    const ProcessResult run = run_and_close(xvfb_, GetParam());
    ASSERT_TRUE(run.status.success()) << fmt::format("{}", run.status) << "\nstderr:\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(LOGGER_LINE)) << run.err;

    auto output = parse_benchmark_output(run.out);
    ASSERT_TRUE(output) << output.error() << "\n" << run.out.substr(0, 2000);

    // Every iteration left exactly one record; every batch but the last is
    // a full one, and none is empty.
    EXPECT_EQ(output->iterations, output->record_count());
    ASSERT_FALSE(output->batches.empty());
    for (std::size_t b = 0; b + 1 < output->batches.size(); ++b) EXPECT_EQ(output->batches[b].size(), 1000u) << b;
    EXPECT_LE(output->batches.back().size(), 1000u);

    std::uint64_t sum_of_records = 0;
    for (const auto& batch : output->batches) {
        for (const MarkRecord& record : batch) {
            EXPECT_EQ(record.sum_of_phases(), record.total());
            sum_of_records += record.total();
        }
    }

    // The spans of the summary join up; the records lie within the loop.
    EXPECT_EQ(output->preinit.total_nanos() + output->init.total_nanos() + output->upload.total_nanos() +
                  output->loop.total_nanos() + output->cleanup.total_nanos(),
              output->total.total_nanos());
    EXPECT_LE(sum_of_records, output->loop.total_nanos());
    const auto n = output->iterations;
    const auto spread = output->per_iteration.total_nanos() * n;
    EXPECT_LE(spread, output->loop.total_nanos());
    // Seconds and nanoseconds are divided apart, each rounding down by less
    // than one nanosecond per iteration.
    EXPECT_GT(spread + 2 * n, output->loop.total_nanos()) << "per-iteration time off by more than rounding";

    // Paced: each update waits out 4 ms since the previous one, so the loop
    // cannot run faster than that, and over a thousand frames it ran a while.
    EXPECT_GE(output->loop.total_nanos(), (n - 1) * 4'000'000u);
    EXPECT_GE(output->loop.total_nanos(), 4'000'000'000u);
    EXPECT_GT(n, 1000u);
    EXPECT_GE(output->batches.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest,
                         ::testing::Values(SKARV, BRINDOK, VKHPP),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Programs, StopWithTheWindowMessageWhenThereIsNoDisplay) {
    for (const Program& program : {SKARV, BRINDOK, VKHPP}) {
        auto run = run_process({.program = build_dir() / program.name,
                                .env = {{"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", std::nullopt}},
                                .working_dir = build_dir()},
                               60s);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->status.code, 1) << program.name << ": " << fmt::format("{}", run->status);
        EXPECT_TRUE(run->err.starts_with(LOGGER_LINE)) << run->err;
        EXPECT_NE(run->err.find("\nCould not create window: "), std::string::npos) << run->err;
        EXPECT_EQ(run->out, "") << "nothing is printed before the loop";
    }
}

}  // namespace
}  // namespace gorlet::test
