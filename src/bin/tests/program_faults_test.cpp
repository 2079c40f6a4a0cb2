// Both programs, end to end, where things around them go wrong: standard
// output that cannot be written or is closed, a close request waiting when
// the loop starts, shader paths that are not shader files and damaged shader
// files, a fence wait that ends unsignalled, codes any command may return,
// lists that grow, stop signals, a lost X server and a stop after the loop.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/bin/tests/program_test_helpers.hpp"
#include "tests/support/paths.hpp"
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

// --- What real drivers return --------------------------------------------------

// Codes that any command with a result may return, outside the commands' own
// lists (lavapipe answers a damaged shader with VK_ERROR_UNKNOWN): each stops
// the program with its message and the code's name.
TEST_P(ProgramFaultsTest, StopsOnCodesAnyCommandMayReturnUnderTheirNames) {
    struct Case {
        std::string_view inject;
        std::string_view skarv;
        std::string_view brindok;
    };
    const Case cases[] = {
        {"vkQueueSubmit@3=VK_ERROR_UNKNOWN", "Could not submit frame: ERROR_UNKNOWN",
         "Could not submit frame: ERROR_UNKNOWN"},
        {"vkCreateGraphicsPipelines@1=VK_ERROR_UNKNOWN", "Could not create graphics pipeline: ERROR_UNKNOWN",
         "Could not create graphics pipeline: ERROR_UNKNOWN"},
        {"vkAllocateMemory@1=VK_ERROR_VALIDATION_FAILED_EXT",
         "Could not allocate device memory for depth image: ERROR_VALIDATION_FAILED_EXT",
         "Could not create depth image: AllocationError(ERROR_VALIDATION_FAILED_EXT)"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_until_stop(layer::environment({.inject = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), GetParam().name == SKARV.name ? c.skarv : c.brindok)
            << c.inject << "\n" << describe(run);
    }
}

// A list that grew between its count and its fill is asked for again: once
// from each filling call, the run goes on as if nothing had happened. (The
// loader lists physical devices below the program's count call and passes
// its own fill's result on to that call.)
TEST_P(ProgramFaultsTest, AsksAgainWhenAListIsIncomplete) {
    for (const std::string_view command :
         {"vkEnumeratePhysicalDevices", "vkGetPhysicalDeviceSurfaceFormatsKHR", "vkGetSwapchainImagesKHR"}) {
        const ScratchDir scratch = scratch_dir();
        const auto log = scratch.path() / "calls.log";
        const std::string inject = fmt::format("{}@2=VK_INCOMPLETE", command);
        const ProgramRun run = run_and_close({.env = layer::environment({.log = log, .inject = inject}),
                                              .open_for = 0ms, .record = log, .presents = 5});
        ASSERT_TRUE(run.status.success()) << inject << "\n" << describe(run);
        const auto output = parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << inject << ": " << output.error();
        EXPECT_GE(output->iterations, 5u) << inject;
        std::size_t incomplete = 0, asked = 0;
        for (const layer::Call& call : read_record(log)) {
            if (call.command != command) continue;
            ++asked;
            if (call.result == "VK_INCOMPLETE") ++incomplete;
        }
        EXPECT_EQ(incomplete, 1u) << inject;
        EXPECT_GE(asked, 4u) << inject << ": counted and filled again";
    }
}

// --- Damaged shader files ------------------------------------------------------

// Checked by the SPIR-V validator for Vulkan 1.0 and for an entry point
// "main" of the file's stage, before any Vulkan object is made from it:
// neither a shader module nor a pipeline is created.
TEST_P(ProgramFaultsTest, StopsOnDamagedShaderFilesBeforeMakingAModule) {
    const std::filesystem::path assets = gorlet::test::build_dir() / "src/assets";
    const ScratchDir scratch = scratch_dir();
    std::vector<char> vertex(std::filesystem::file_size(assets / "vert.spv"));
    std::ifstream(assets / "vert.spv", std::ios::binary).read(vertex.data(), static_cast<std::streamsize>(vertex.size()));
    const auto write = [&](std::string_view name, std::size_t bytes) {
        const auto path = scratch.path() / name;
        std::ofstream(path, std::ios::binary).write(vertex.data(), static_cast<std::streamsize>(bytes));
        return path;
    };
    struct Case {
        std::string_view variable;
        std::filesystem::path path;
        std::string_view message;
    };
    const Case cases[] = {
        // Cut inside an instruction, a whole number of words long.
        {"BK_GORLET_VERT_SHADER", write("truncated.spv", (vertex.size() / 2) & ~std::size_t{3}),
         "Could not read vertex shader file as SPIR-V: "},
        // The five header words and nothing else.
        {"BK_GORLET_VERT_SHADER", write("header.spv", 20), "Could not read vertex shader file as SPIR-V: "},
        {"BK_GORLET_FRAG_SHADER", assets / "vert.spv",
         "Could not read fragment shader file as SPIR-V: entry point \"main\" is for the Vertex stage, not the "
         "Fragment stage"},
    };
    for (const Case& c : cases) {
        const auto log = scratch.path() / fmt::format("calls_{}.log", c.path.filename().string());
        auto env = layer::environment({.log = log});
        env.push_back({std::string(c.variable), c.path.string()});
        const ProgramRun run = run_until_stop(env);
        EXPECT_EQ(run.status.code, 1) << c.path << "\n" << describe(run);
        const std::string line = last_line(run.err);
        EXPECT_TRUE(line.starts_with(c.message)) << c.path << "\n" << describe(run);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_GT(line.size(), c.message.size() - 1) << "the validator's message follows";
        const auto calls = read_record(log);
        // The vertex file is read and made a module before the fragment file is read.
        const std::size_t modules = c.variable == "BK_GORLET_FRAG_SHADER" ? 1 : 0;
        EXPECT_EQ(layer::count_calls(calls, {"vkCreateShaderModule"}), modules) << c.path << "\n" << command_list(calls);
        EXPECT_EQ(layer::count_calls(calls, {"vkCreateGraphicsPipelines"}), 0u) << c.path;
    }
}

// --- Signals ----------------------------------------------------------------

// A user's Ctrl-C (SIGINT) or a supervisor's SIGTERM ends the loop as a close
// request does: the run shuts down in order and prints every record and the
// summary, and then the program ends by the signal (130 or 143 in a shell).
TEST_P(ProgramFaultsTest, AStopSignalKeepsTheRunAndEndsByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        const ScratchDir scratch = scratch_dir();
        const auto log = scratch.path() / "calls.log";
        const ProgramRun run = run_past_first_batch(program(), xvfb, layer::environment({.log = log}),
                                                    [&](ChildProcess& child) { child.kill(signal); });
        EXPECT_EQ(run.status.signal, signal) << describe(run);
        EXPECT_EQ(run.err, LOGGER_LINE) << describe(run);
        const auto output = parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(run);
        EXPECT_GE(output->batches.size(), 1u);
        EXPECT_EQ(output->record_count(), output->iterations);
        EXPECT_EQ(layer::count_calls(read_record(log), {"vkQueuePresentKHR"}), output->iterations);
        EXPECT_EQ(layer::count_calls(read_record(log), {"vkDestroyDevice"}), 1u) << "shut down in order";
    }
}

// A second signal while the first is being honoured ends the program at
// once. Which of the two it ends by depends on the threads (the driver's
// among them) that the process happens to deliver them to.
TEST_P(ProgramFaultsTest, ASecondStopSignalEndsAtOnce) {
    const ProgramRun run = run_past_first_batch(program(), xvfb, {}, [](ChildProcess& child) {
        child.kill(SIGINT);
        child.kill(SIGTERM);
    });
    EXPECT_TRUE(run.status.signal == SIGINT || run.status.signal == SIGTERM) << describe(run);
    EXPECT_EQ(run.out.find("iterations/"), std::string::npos) << "no summary\n" << describe(run);
}

// --- The X server ------------------------------------------------------------

// A lost X server is a stop like any other: the records since the last batch
// are printed, then a line of the programs' own, and the status is 1.
TEST_P(ProgramFaultsTest, LosingTheXServerKeepsTheRecords) {
    const XvfbServer own = XvfbServer::start();
    const ProgramRun run = run_past_first_batch(program(), own, {}, [&](ChildProcess&) {
        // Frames finished after the first batch, before the server goes.
        std::this_thread::sleep_for(200ms);
        ::kill(own.pid(), SIGKILL);
    });
    EXPECT_EQ(run.status.code, 1) << describe(run);
    // The window's update usually notices first; a frame call on the
    // surface may come before it and stop with the surface's loss, which is
    // the same stop in the programs' own form.
    const std::string line = last_line(run.err);
    const bool window_noticed =
        line == fmt::format("Could not update window: lost the connection to X server {}", own.display());
    const bool surface_noticed =
        std::regex_match(line, std::regex("Could not (acquire next image|submit frame|present): "
                                          "ERROR_(SURFACE_LOST_KHR|OUT_OF_DATE_KHR)"));
    EXPECT_TRUE(window_noticed || surface_noticed) << describe(run);
    const auto batches = parse_record_batches(run.out);
    ASSERT_TRUE(batches.has_value()) << batches.error() << "\n" << describe(run);
    EXPECT_GE(batches->size(), 2u) << "the first batch, and those gathered since\n" << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFaultsTest, ::testing::Values(SKARV, BRINDOK),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
