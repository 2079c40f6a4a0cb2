// Both programs, end to end, where things around them go wrong: standard
// output that cannot be written or is closed, a close request waiting when
// the loop starts, shader paths that are not shader files, a fence wait that
// ends unsignalled and a stop after the loop.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/bin/tests/program_test_helpers.hpp"
#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program_run.hpp"

namespace gorlet::test {
// How GoogleTest prints a case's parameter.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }
}  // namespace gorlet::test

namespace {

using namespace std::chrono_literals;
using namespace gorlet::test;

class ProgramFaultsTest : public ProgramRunTest, public ::testing::WithParamInterface<Program> {
protected:
    ProgramFaultsTest() : ProgramRunTest(GetParam()) {}
};

// --- Standard output -------------------------------------------------------

// The records are the run's product: when they cannot be written the run
// fails and says why, instead of ending well with everything lost.
TEST_P(ProgramFaultsTest, StopsWithTheCauseWhenItsTimingsCannotBeWritten) {
    struct Case {
        StdoutTo to;
        std::string_view cause;
    };
    const Case cases[] = {
        {{StdoutTo::file, "/dev/full"}, "No space left on device"},
        {{StdoutTo::gone_reader}, "Broken pipe"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_and_close({.env = {}, .open_for = 300ms, .stdout_to = c.to});
        EXPECT_EQ(run.status.code, 1) << c.cause << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), fmt::format("Could not write timing records: {}", c.cause)) << describe(run);
    }
}

// Nothing else may take descriptor 1 (the X connection would): the program
// stops before it opens anything, even before its logger's first line.
TEST_P(ProgramFaultsTest, StopsAtOnceWhenStartedWithStandardOutputClosed) {
    const ProgramRun run = run_until_stop({}, {StdoutTo::closed});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(run.err, "Standard output is closed: Bad file descriptor\n") << describe(run);
}

// --- Window ------------------------------------------------------------------

// A request that reaches the program while its first frame runs may be seen
// by that frame's poll or the next, so only a run in which the request was
// surely waiting before the loop began decides; runs are repeated until one
// is.
TEST_P(ProgramFaultsTest, ACloseRequestWaitingWhenTheLoopStartsEndsItAfterOneIteration) {
    const ScratchDir scratch = scratch_dir();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto record = scratch.path() / fmt::format("calls_{}.log", attempt);
        const EarlyCloseRun early = run_and_close_at_once({.env = layer::environment({.log = record}), .record = record});
        ASSERT_TRUE(early.run.status.success()) << describe(early.run);
        if (!early.before_loop) continue;
        const auto output = parse_benchmark_output(early.run.out);
        ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(early.run);
        EXPECT_EQ(output->iterations, 1u);
        EXPECT_EQ(output->record_count(), 1u);
        EXPECT_EQ(layer::count_calls(read_record(record), {"vkQueuePresentKHR"}), 1u);
        return;
    }
    FAIL() << "in five runs the close request never reached the program before its first frame";
}

// --- Shader files ------------------------------------------------------------

// Neither a FIFO (which would block in open), nor a device (endless), nor a
// huge file is read; each stops at once under the usual texts.
TEST_P(ProgramFaultsTest, StopsOnShaderPathsThatAreNoShaderFiles) {
    const ScratchDir scratch = scratch_dir();
    const auto fifo = scratch.path() / "vert.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: a gigabyte that takes no room, with SPIR-V's magic number.
    const auto huge = scratch.path() / "huge.spv";
    std::ofstream(huge, std::ios::binary).write("\x03\x02\x23\x07", 4);
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);

    struct Case {
        std::string_view variable;
        std::filesystem::path path;
        std::string_view message;
    };
    const Case cases[] = {
        {"BK_GORLET_VERT_SHADER", fifo, "Could not open vertex shader file: a FIFO, not a regular file"},
        {"BK_GORLET_FRAG_SHADER", "/dev/zero",
         "Could not open fragment shader file: a character device, not a regular file"},
        {"BK_GORLET_VERT_SHADER", huge,
         "Could not read vertex shader file: 1073741824 bytes, more than the 67108864 a shader file may have"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_until_stop({{std::string(c.variable), c.path.string()}});
        EXPECT_EQ(run.status.code, 1) << c.path << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << describe(run);
    }
}

// --- Fence waits -------------------------------------------------------------

// A wait without a time-out that still reports VK_TIMEOUT left the work
// running: the fence is not reset, the run stops. Once in the upload, once in
// the second frame.
TEST_P(ProgramFaultsTest, StopsWhenAFenceWaitEndsUnsignalled) {
    for (const std::string_view inject : {"vkWaitForFences@1=VK_TIMEOUT", "vkWaitForFences@3=VK_TIMEOUT"}) {
        const ScratchDir scratch = scratch_dir();
        const auto log = scratch.path() / "calls.log";
        const ProgramRun run = run_until_stop(layer::environment({.log = log, .inject = std::string(inject)}));
        EXPECT_EQ(run.status.code, 1) << inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), "Could not wait for fence: TIMEOUT") << inject << "\n" << describe(run);

        const auto calls = read_record(log);
        std::size_t injected = calls.size();
        for (std::size_t i = 0; i < calls.size() && injected == calls.size(); ++i) {
            if (calls[i].injection != layer::Injection::none) injected = i;
        }
        ASSERT_LT(injected, calls.size()) << inject << "\n" << command_list(calls);
        EXPECT_FALSE(layer::find_call(calls, {"vkResetFences"}, injected).has_value())
            << inject << ": a fence still in use was reset\n" << command_list(calls);
    }
}

// --- Stops after the loop ----------------------------------------------------

// The records since the last batch are printed before the stop message; the
// summary is not.
TEST_P(ProgramFaultsTest, AStopAfterTheLoopPrintsTheRecordsGatheredSinceTheLastBatch) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close(
        {.env = layer::environment({.log = log, .inject = "vkDeviceWaitIdle@1=VK_ERROR_DEVICE_LOST"}),
         .open_for = 300ms});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(last_line(run.err), "Could not wait for device: ERROR_DEVICE_LOST") << describe(run);

    const auto batches = parse_record_batches(run.out);
    ASSERT_TRUE(batches.has_value()) << batches.error() << "\n" << describe(run);
    ASSERT_EQ(batches->size(), 1u) << describe(run);
    const std::size_t frames = layer::count_calls(read_record(log), {"vkQueuePresentKHR"});
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(batches->front().size(), frames) << "one record per frame";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFaultsTest, ::testing::Values(SKARV, BRINDOK),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
