// What the two programs' end-to-end tests share: a fixture that runs one
// program per test on an X server of its own, reading back the test layer's
// record, and the checks of the picture both programs draw.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/xvfb.hpp"
#include "src/bin/tests/scene_picture.hpp"

namespace gorlet::test {

// A failure made by the test layer (an injected result, or made-up memory
// types) and the program's last line on standard error.
struct FailureCase {
    std::string_view inject;
    std::string_view message;
};

// A value of BK_GORLET_DEVICE_INDEX (unset when empty) and the index of the
// physical device it chooses.
struct DeviceIndexCase {
    std::optional<std::string> index;
    std::size_t chosen;
};

// Memory types a device might report, made up by the test layer on top of
// lavapipe's single all-purpose type.
struct MemoryCase {
    std::string_view name;
    std::string_view types;
    // Expected type of the depth, index, vertex, normal and uniform memory.
    std::array<int, 5> chosen;
};

// --- The test layer's record ---------------------------------------------

inline std::vector<layer::Call> read_record(const std::filesystem::path& log) {
    auto calls = layer::read_calls(log);
    EXPECT_TRUE(calls.has_value()) << (calls ? "" : calls.error());
    return calls ? std::move(*calls) : std::vector<layer::Call>{};
}

// The handle the n-th call (from 0) of `command` created.
inline std::uint64_t created_by(std::span<const layer::Call> calls, std::string_view command, std::size_t n = 0) {
    std::size_t seen = 0;
    for (const layer::Call& call : calls) {
        if (call.command == command && seen++ == n) {
            const auto handle = call.created();
            EXPECT_TRUE(handle.has_value()) << call.line;
            return handle.value_or(0);
        }
    }
    ADD_FAILURE() << "no call " << n << " of " << command;
    return 0;
}

inline std::string command_list(std::span<const layer::Call> calls) {
    std::string text;
    for (const layer::Call& call : calls) text += call.line + "\n";
    return text;
}

// The swapchain's images, as the driver returned them.
inline std::vector<std::uint64_t> swapchain_images(std::span<const layer::Call> calls) {
    std::vector<std::uint64_t> images;
    for (const layer::Call& call : calls) {
        if (call.command == "vkGetSwapchainImagesKHR" && !call.created_all().empty()) images = call.created_all();
    }
    return images;
}

// The commands named in `own` among `calls`, in call order, with a query
// asked twice in a row (count, then contents) taken once. Calls of other
// commands, such as those the loader makes of its own accord, are left out.
inline std::vector<std::string> own_commands(std::span<const layer::Call> calls, std::span<const std::string> own) {
    const std::set<std::string, std::less<>> wanted(own.begin(), own.end());
    const auto is_query = [](std::string_view command) {
        return command.starts_with("vkEnumerate") || command.starts_with("vkGetPhysicalDevice") ||
               command == "vkGetSwapchainImagesKHR";
    };
    std::vector<std::string> commands;
    for (const layer::Call& call : calls) {
        if (!wanted.contains(call.command)) continue;
        if (is_query(call.command) && !commands.empty() && commands.back() == call.command) continue;
        commands.push_back(call.command);
    }
    return commands;
}

// Expected calls, step by step: the command and the handles it is given.
using Handles = std::vector<std::pair<std::string_view, std::uint64_t>>;
using Expected = std::vector<std::pair<std::string, Handles>>;

inline void expect_calls(std::span<const layer::Call> recorded, const Expected& expected) {
    ASSERT_EQ(recorded.size(), expected.size()) << command_list(recorded);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const layer::Match match{expected[i].first, expected[i].second};
        EXPECT_TRUE(match.matches(recorded[i]))
            << "step " << i << ": expected " << expected[i].first << ", recorded " << recorded[i].line;
    }
}

// --- The fixture -------------------------------------------------------------

// One program per test, each on an X server of its own.
class ProgramRunTest : public ::testing::Test {
protected:
    explicit ProgramRunTest(Program program) : program_(program) {}

    // Runs, lets the window be open and closes it; see gorlet::test::run_and_close.
    ProgramRun run_and_close(const RunOptions& options) const {
        return reported(gorlet::test::run_and_close(program_, xvfb, options));
    }

    // Runs until the program stops on its own.
    ProgramRun run_until_stop(std::vector<EnvVar> env, StdoutTo stdout_to = {}) const {
        return reported(gorlet::test::run_until_stop(program_, xvfb, std::move(env), std::move(stdout_to)));
    }

    // Closes the window the moment it appears; see gorlet::test::run_and_close_at_once.
    EarlyCloseRun run_and_close_at_once(const RunOptions& options) const {
        EarlyCloseRun early = gorlet::test::run_and_close_at_once(program_, xvfb, options);
        early.run = reported(std::move(early.run));
        return early;
    }

    // A run of about one and a half seconds, closed on request: a clean exit,
    // nothing on standard error but the logger's line, one batch of records
    // with one record per iteration, and the scene in the window.
    void expect_scene_drawn_and_timings_printed() const {
        const ProgramRun run =
            run_and_close({.env = {}, .open_for = std::chrono::milliseconds(1500), .capture = true});
        ASSERT_TRUE(run.status.success()) << describe(run);
        EXPECT_EQ(run.err, LOGGER_LINE);

        const auto output = parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(run);
        EXPECT_GT(output->iterations, 10u);
        EXPECT_EQ(output->record_count(), output->iterations);
        EXPECT_LT(output->iterations, 1000u);
        EXPECT_EQ(output->batches.size(), 1u) << "records below 1000 are printed once, at the end";

        ASSERT_TRUE(run.screenshot.has_value());
        expect_scene_picture(*run.screenshot, fmt::format("{}_test_screenshot", program_.name));
    }

    // Hundreds of frames with the validation layer below the test layer,
    // synchronisation validation included with its checks across submits
    // (where the acquire's semaphore meets the render pass): not one message.
    void expect_no_validation_messages() const {
        const ScratchDir scratch = scratch_dir();
        const auto record = scratch.path() / "calls.log";
        auto validation = layer::validation_environment({.log = record}, scratch.path());
        ASSERT_TRUE(validation.has_value()) << validation.error();
        std::vector<EnvVar> env = std::move(*validation);
        // The validation layer stays loaded to the end, so that a leak check
        // at exit can name it (tests/sanitizers/lsan.supp).
        env.push_back({"LD_PRELOAD", GORLET_KEEP_LOADED_SHIM});
        env.push_back({"GORLET_KEEP_LOADED", "libVkLayer_khronos_validation.so"});
        const ProgramRun run =
            run_and_close({.env = env, .open_for = std::chrono::milliseconds(0), .record = record, .presents = 300});
        ASSERT_TRUE(run.status.success()) << describe(run);
        // The loader's own report proves the layer really was in the chain.
        EXPECT_NE(run.err.find("VK_LAYER_KHRONOS_validation"), std::string::npos) << describe(run);
        EXPECT_TRUE(layer::validation_findings(run.out).empty()) << describe(run);
        EXPECT_TRUE(layer::validation_findings(run.err).empty()) << describe(run);
        const auto output = parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_GE(output->iterations, 300u);
    }

    // A short and a long run under the allocation counter: the same
    // allocations in both, and none between the first and the last event
    // poll, that is in the frame loop after its first iteration.
    void expect_no_allocations_in_frame_loop() const {
        const std::filesystem::path counter = GORLET_ALLOC_COUNTER;
        ASSERT_TRUE(std::filesystem::exists(counter)) << counter;
        const ScratchDir scratch = scratch_dir();

        std::vector<AllocationCount> counts;
        std::vector<std::uint64_t> iterations;
        for (const std::size_t presents : {30u, 300u}) {
            const auto report = scratch.path() / fmt::format("count_{}.txt", presents);
            const auto record = scratch.path() / fmt::format("calls_{}.log", presents);
            auto env = layer::environment({.log = record});
            env.push_back({"LD_PRELOAD", counter.string()});
            env.push_back({"GORLET_ALLOC_COUNT_FILE", report.string()});
            const ProgramRun run = run_and_close(
                {.env = env, .open_for = std::chrono::milliseconds(0), .record = record, .presents = presents});
            ASSERT_TRUE(run.status.success()) << describe(run);
            const auto output = parse_benchmark_output(run.out);
            ASSERT_TRUE(output.has_value()) << output.error();
            ASSERT_LT(output->iterations, 1000u) << "a batch print inside the loop would be measured too";
            const auto count = read_allocation_count(report);
            EXPECT_TRUE(count.has_value()) << (count ? "" : count.error());
            counts.push_back(count.value_or(AllocationCount{}));
            iterations.push_back(output->iterations);
        }

        ASSERT_LT(iterations[0] + 200, iterations[1]) << "the two runs must differ in length";
        EXPECT_GT(counts[0].total, 0u) << "the counter saw none of start-up's allocations";
        for (std::size_t run = 0; run < counts.size(); ++run) {
            EXPECT_EQ(counts[run].polls, iterations[run]) << "one event poll per iteration";
            EXPECT_EQ(counts[run].in_loop, 0u) << "run " << run << " allocated in its frame loop";
        }
        EXPECT_EQ(counts[0].total, counts[1].total) << "a longer run allocated more";
    }

    // Each scene size of BK_GORLET_DRAWS (unset: the default scene's 25):
    // every frame's recording, a render pass, holds exactly that many pushes
    // and indexed draws.
    void expect_draw_counts() const {
        const ScratchDir scratch = scratch_dir();
        for (const std::optional<std::string>& draws : {std::optional<std::string>{}, std::optional<std::string>{"7"},
                                                        std::optional<std::string>{"130"}}) {
            const std::size_t expected = draws ? std::stoul(*draws) : 25;
            const auto log = scratch.path() / fmt::format("calls_{}.log", expected);
            auto env = layer::environment({.log = log});
            env.push_back({"BK_GORLET_DRAWS", draws});
            const ProgramRun run =
                run_and_close({.env = env, .open_for = std::chrono::milliseconds(0), .record = log, .presents = 5});
            ASSERT_TRUE(run.status.success()) << expected << "\n" << describe(run);
            std::vector<std::pair<std::size_t, std::size_t>> frames;  // pushes, draws of each render pass
            for (const layer::Call& call : read_record(log)) {
                if (call.command == "vkCmdBeginRenderPass") frames.emplace_back(0, 0);
                if (frames.empty()) continue;
                if (call.command == "vkCmdPushConstants") ++frames.back().first;
                if (call.command == "vkCmdDrawIndexed") ++frames.back().second;
            }
            ASSERT_GE(frames.size(), 5u) << expected;
            for (const auto& [pushes, draw_calls] : frames) {
                EXPECT_EQ(pushes, expected);
                EXPECT_EQ(draw_calls, expected);
            }
        }
    }

    // Each case on two physical devices (lavapipe's driver listed twice):
    // the device the program creates its logical device on.
    void expect_device_choices(std::span<const DeviceIndexCase> cases) const {
        const char* driver = std::getenv("VK_DRIVER_FILES");
        ASSERT_NE(driver, nullptr);
        const ScratchDir scratch = scratch_dir();
        const auto second_driver = scratch.path() / "lvp_again.json";
        std::filesystem::copy_file(driver, second_driver);
        const std::string two_drivers = fmt::format("{}:{}", driver, second_driver.string());

        for (const DeviceIndexCase& c : cases) {
            const auto log = scratch.path() / fmt::format("calls_{}.log", c.index.value_or("unset"));
            auto env = layer::environment({.log = log});
            env.push_back({"VK_DRIVER_FILES", two_drivers});
            env.push_back({"BK_GORLET_DEVICE_INDEX", c.index});
            const ProgramRun run = run_and_close({.env = env, .open_for = std::chrono::milliseconds(200)});
            const std::string name = fmt::format("BK_GORLET_DEVICE_INDEX={}", c.index.value_or("(unset)"));
            ASSERT_TRUE(run.status.success()) << name << "\n" << describe(run);
            const auto calls = read_record(log);
            // The devices as the program saw them: the last enumeration
            // before the device was created.
            const auto create_device = layer::find_call(calls, {"vkCreateDevice"});
            ASSERT_TRUE(create_device.has_value()) << name;
            std::vector<std::uint64_t> devices;
            for (std::size_t i = 0; i < *create_device; ++i) {
                if (calls[i].command == "vkEnumeratePhysicalDevices" && !calls[i].created_all().empty()) {
                    devices = calls[i].created_all();
                }
            }
            ASSERT_EQ(devices.size(), 2u) << name << "\n" << command_list(calls);
            EXPECT_EQ(calls[*create_device].handle("physicalDevice"), devices[c.chosen]) << name;
        }
    }

    // Each case's memory types: the type of every allocation, in order.
    void expect_memory_type_choices(std::span<const MemoryCase> cases) const {
        for (const MemoryCase& c : cases) {
            const ScratchDir scratch = scratch_dir();
            const auto log = scratch.path() / "calls.log";
            const ProgramRun run =
                run_and_close({.env = layer::environment({.log = log, .memory_types = std::string(c.types)}),
                               .open_for = std::chrono::milliseconds(200)});
            ASSERT_TRUE(run.status.success()) << c.name << "\n" << describe(run);
            const auto calls = read_record(log);
            std::vector<int> chosen;
            for (const layer::Call& call : calls) {
                if (call.command == "vkAllocateMemory") {
                    chosen.push_back(
                        std::stoi(std::string(call.argument("pAllocateInfo.memoryTypeIndex").value_or("-1"))));
                }
            }
            EXPECT_EQ(chosen, std::vector<int>(c.chosen.begin(), c.chosen.end()))
                << c.name << "\n" << command_list(calls);
        }
    }

    // Each injected failure stops the program with status 1 and its message
    // as the last line on standard error, and no summary. What it printed is
    // the records of the frames finished before the stop (a stop in start-up
    // prints none).
    void expect_stops_with(std::span<const FailureCase> cases) const {
        for (const FailureCase& c : cases) {
            const ScratchDir scratch = scratch_dir();
            const auto log = scratch.path() / "calls.log";
            const ProgramRun run = run_until_stop(layer::environment({.log = log, .inject = std::string(c.inject)}));
            EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
            EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
            const auto batches = parse_record_batches(run.out);
            ASSERT_TRUE(batches.has_value()) << c.inject << ": " << batches.error() << "\n" << describe(run);
            std::size_t records = 0;
            for (const auto& batch : *batches) records += batch.size();
            // A frame is finished once its fence is reset; the upload resets
            // it once before the first frame.
            std::size_t resets = 0;
            for (const layer::Call& call : read_record(log)) {
                if (call.command == "vkResetFences" && call.injection == layer::Injection::none) ++resets;
            }
            const std::size_t finished = resets > 0 ? resets - 1 : 0;
            EXPECT_EQ(records, finished) << c.inject << ": one record per finished frame\n" << describe(run);
        }
    }

    // A device that cannot be waited for at shutdown stops the program with
    // its message and no summary.
    void expect_stop_at_shutdown_wait() const {
        const ProgramRun run =
            run_and_close({.env = layer::environment({.inject = "vkDeviceWaitIdle@1=VK_ERROR_DEVICE_LOST"}),
                           .open_for = std::chrono::milliseconds(300)});
        EXPECT_EQ(run.status.code, 1) << describe(run);
        EXPECT_EQ(last_line(run.err), "Could not wait for device: ERROR_DEVICE_LOST") << describe(run);
        EXPECT_EQ(run.out.find("iterations/"), std::string::npos) << "no summary after a stop\n" << describe(run);
    }

    // With every call of each injection's command reporting VK_SUBOPTIMAL_KHR
    // the loop goes on: one suboptimal result and one present per iteration.
    // Closed after a count of frames, not a time, so a loaded machine still
    // shows the loop going on.
    void expect_keeps_rendering_when_suboptimal(std::span<const std::string_view> injections) const {
        for (const std::string_view inject : injections) {
            const ScratchDir scratch = scratch_dir();
            const auto log = scratch.path() / "calls.log";
            const ProgramRun run =
                run_and_close({.env = layer::environment({.log = log, .inject = std::string(inject)}),
                               .open_for = std::chrono::milliseconds(0), .record = log, .presents = 20});
            ASSERT_TRUE(run.status.success()) << inject << "\n" << describe(run);
            const auto output = parse_benchmark_output(run.out);
            ASSERT_TRUE(output.has_value()) << output.error();
            const auto calls = read_record(log);
            const std::string_view command = inject.substr(0, inject.find('@'));
            std::size_t suboptimal = 0;
            for (const layer::Call& call : calls) {
                if (call.command == command && call.result == "VK_SUBOPTIMAL_KHR") ++suboptimal;
            }
            EXPECT_EQ(suboptimal, output->iterations) << inject;
            EXPECT_EQ(layer::count_calls(calls, {"vkQueuePresentKHR"}), output->iterations) << inject;
            EXPECT_GE(output->iterations, 20u) << inject;
        }
    }

    const Program& program() const { return program_; }

    // A scratch directory for one test's record files.
    ScratchDir scratch_dir() const { return ScratchDir(fmt::format("{}_test", program_.name)); }

    XvfbServer xvfb = XvfbServer::start();

private:
    static ProgramRun reported(ProgramRun run) {
        for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
        return run;
    }

    Program program_;
};

}  // namespace gorlet::test
