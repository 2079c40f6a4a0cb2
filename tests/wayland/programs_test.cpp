// The programs of a Wayland build on a headless weston of each test's own,
// with no X server: DISPLAY unset, the compositor named by WAYLAND_DISPLAY.
// No client can ask for another client's window to close on Wayland, so a
// run ends with Ctrl-C (SIGINT), as a session ends it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/weston.hpp"

namespace gorlet::test {

// How GoogleTest prints a case's parameter.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

namespace {

using namespace std::chrono_literals;

class WaylandPrograms : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        auto weston = WestonServer::start({.shell = WestonOptions::desktop, .log_protocol = true});
        ASSERT_TRUE(weston) << weston.error();
        weston_.emplace(std::move(*weston));
    }

    // Starts the program on the compositor, with no X display, and waits
    // until the test layer's record (`record`) shows `presents` presents.
    // Then `end` ends the run and the program is waited for.
    template <class End>
    ProgramRun run_on_compositor(std::vector<EnvVar> env, const std::filesystem::path& record, std::size_t presents, End end) {
        env.push_back({"DISPLAY", std::nullopt});
        env.push_back(weston_->display_env());
        ProgramRun run;
        auto child = ChildProcess::spawn(
            {.program = build_dir() / GetParam().name, .env = std::move(env), .working_dir = build_dir()});
        if (!child) {
            ADD_FAILURE() << child.error();
            return run;
        }
        if (!wait_for_presents(*child, record, presents, 120s)) {
            run.problems.push_back(fmt::format("fewer than {} presents", presents));
        }
        end(*child);
        run.status = child->wait(120s);
        run.out = child->stdout_text();
        run.err = child->stderr_text();
        EXPECT_TRUE(run.problems.empty()) << run.problems.front() << "\n" << describe(run);
        return run;
    }

    static void interrupt(ChildProcess& child) { child.kill(SIGINT); }

    std::optional<WestonServer> weston_;
};

// The buffers the compositor received for the program's window: its
// toplevel's surface, the buffers attached to it and their sizes, from the
// compositor's protocol log. (Object ids are per client; the window's
// buffers are told apart from the desktop shell's by their surface.)
struct WindowBuffers {
    std::size_t attaches = 0;
    std::set<std::string> sizes;
};

WindowBuffers window_buffers(const std::string& log) {
    const std::regex toplevel_surface(R"(get_xdg_surface\(new id xdg_surface@\d+, (wl_surface@\d+)\))");
    const std::regex created(R"(create_buffer\(new id (wl_buffer@\d+), \d+, (\d+), (\d+),)");
    const std::regex attached(R"((wl_surface@\d+)\.attach\((wl_buffer@\d+), )");
    std::map<std::string, std::string> buffer_size;
    std::set<std::string> surfaces;
    WindowBuffers found;
    std::smatch match;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, toplevel_surface)) {
            surfaces.insert(match[1]);
        } else if (std::regex_search(line, match, created)) {
            buffer_size[match[1]] = fmt::format("{}x{}", match[2].str(), match[3].str());
        } else if (std::regex_search(line, match, attached) && surfaces.contains(match[1])) {
            ++found.attaches;
            found.sizes.insert(buffer_size[match[2]]);
        }
    }
    return found;
}

// Renders into a window of the size asked for, and Ctrl-C ends the run as a
// close request does: every record and the summary, the status of SIGINT.
TEST_P(WaylandPrograms, RenderIntoTheirWindowAndKeepRecordsAndSummaryThroughCtrlC) {
    const ScratchDir scratch("wayland_programs_test");
    const auto record = scratch.path() / "calls.log";
    const ProgramRun run = run_on_compositor(layer::environment({.log = record}), record, 200, interrupt);
    EXPECT_EQ(run.status.signal, SIGINT) << "a run that Ctrl-C ended ends by the signal\n" << describe(run);
    EXPECT_EQ(run.err, LOGGER_LINE);

    const auto output = parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(run);
    EXPECT_GE(output->iterations, 200u);
    EXPECT_EQ(output->record_count(), output->iterations);
    for (const auto& batch : output->batches) {
        for (const MarkRecord& record : batch) EXPECT_EQ(record.sum_of_phases(), record.total());
    }
    // Paced as on X11: at least 4 ms from one update to the next.
    EXPECT_GE(output->loop.total_nanos(), (output->iterations - 1) * 4'000'000u);

    // The device made a Wayland surface and presented each frame to it.
    const auto calls = layer::read_calls(record);
    ASSERT_TRUE(calls.has_value()) << calls.error();
    EXPECT_TRUE(layer::find_call(*calls, {"vkCreateWaylandSurfaceKHR"}).has_value());
    EXPECT_FALSE(layer::find_call(*calls, {"vkCreateXlibSurfaceKHR"}).has_value());
    EXPECT_EQ(layer::count_calls(*calls, {"vkQueuePresentKHR"}), output->iterations);

    // The compositor's side: the window shows buffers of 1200 x 675 only,
    // one for each of most frames (a present that finds the compositor
    // still holding the frame before is shown in its place).
    const WindowBuffers buffers = window_buffers(weston_->log());
    EXPECT_EQ(buffers.sizes, (std::set<std::string>{"1200x675"}));
    EXPECT_GE(buffers.attaches, 100u);
}

// Hundreds of frames with the validation layer below the test layer,
// synchronisation validation included: not one message.
TEST_P(WaylandPrograms, AreCleanUnderTheValidationLayer) {
    const ScratchDir scratch("wayland_programs_test");
    const auto record = scratch.path() / "calls.log";
    auto env = layer::validation_environment({.log = record}, scratch.path());
    ASSERT_TRUE(env.has_value()) << env.error();
    const ProgramRun run = run_on_compositor(std::move(*env), record, 300, interrupt);
    EXPECT_EQ(run.status.signal, SIGINT) << describe(run);
    EXPECT_NE(run.err.find(layer::validation_layer_name), std::string::npos) << describe(run);
    EXPECT_TRUE(layer::validation_findings(run.out).empty()) << describe(run);
    EXPECT_TRUE(layer::validation_findings(run.err).empty()) << describe(run);
    const auto output = parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_GE(output->iterations, 300u);
}

// A compositor that goes away mid-run ends the program as a lost X server
// does: the records so far, one line, status 1.
TEST_P(WaylandPrograms, StopWhenTheCompositorGoesAndKeepTheirRecords) {
    const ScratchDir scratch("wayland_programs_test");
    const auto record = scratch.path() / "calls.log";
    const ProgramRun run =
        run_on_compositor(layer::environment({.log = record}), record, 100, [&](ChildProcess&) { weston_->stop(); });
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(run.err, fmt::format("{}Could not update window: lost the connection to Wayland compositor {} "
                                   "(Broken pipe)\n",
                                   LOGGER_LINE, weston_->socket_path()));

    const auto batches = parse_record_batches(run.out);
    ASSERT_TRUE(batches.has_value()) << batches.error() << "\n" << describe(run);
    std::size_t records = 0;
    for (const auto& batch : *batches) records += batch.size();
    EXPECT_GE(records, 100u);
    EXPECT_LE(records, recorded_calls(record, "vkQueuePresentKHR"));
    EXPECT_EQ(run.out.find("iterations/"), std::string::npos) << "no summary after a stop";
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandPrograms, ::testing::Values(SKARV, BRINDOK, VKHPP),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with no compositor to connect to, each program stops with the
// window shell's message, which names WAYLAND_DISPLAY, before any record.
TEST(WaylandProgramsWithoutCompositor, StopWithTheWindowMessageNamingWaylandDisplay) {
    const ScratchDir scratch("wayland_programs_test");
    const std::string missing = (scratch.path() / "no-compositor").string();
    for (const Program& program : {SKARV, BRINDOK, VKHPP}) {
        auto run = run_process({.program = build_dir() / program.name,
                                .env = {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", missing},
                                        {"XDG_RUNTIME_DIR", scratch.path().string()}},
                                .working_dir = build_dir()},
                               60s);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->status.code, 1) << program.name << ": " << fmt::format("{}", run->status);
        EXPECT_EQ(run->err,
                  fmt::format("{}Could not create window: Wayland: Failed to connect to display "
                              "(WAYLAND_DISPLAY is \"{}\")\n",
                              LOGGER_LINE, missing))
            << program.name;
        EXPECT_EQ(run->out, "") << program.name;
    }
}

}  // namespace
}  // namespace gorlet::test
