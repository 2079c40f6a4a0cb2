// brindok.exe of the Windows build, end to end under wine64 on a private
// Xvfb: Wine's winevulkan hands Vulkan to this machine's loader, pinned to
// lavapipe, and Wine turns the X server's close request (WM_DELETE_WINDOW)
// into the window's Win32 close message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "src/bin/tests/scene_picture.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/process.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace gorlet::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path WINDOWS_BUILD_DIR = GORLET_WINDOWS_BUILD_DIR;

// Windows' standard streams are text streams: every "\n" the program writes
// arrives as "\r\n". Turned back, the text must be the Linux programs' text.
std::string without_carriage_returns(std::string text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines.push_back(text[i]);
    }
    return lines;
}

std::vector<EnvVar> wine_environment(const XvfbServer& xvfb) {
    return {
        xvfb.display_env(),
        {"WAYLAND_DISPLAY", std::nullopt},
        {"WINEPREFIX", GORLET_WINEPREFIX},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"VK_DRIVER_FILES", GORLET_LVP_ICD},
        {"VK_ICD_FILENAMES", GORLET_LVP_ICD},
    };
}

TEST(BrindokExeUnderWine, RunsUntilItsWindowIsClosedAndPrintsRecordsSummaryAndScene) {
    const auto exe = WINDOWS_BUILD_DIR / "brindok.exe";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " is missing: run scripts/build-windows.sh";
    ASSERT_TRUE(std::filesystem::exists(WINDOWS_BUILD_DIR / "src/assets/vert.spv"));
    const XvfbServer xvfb = XvfbServer::start();
    // A Wine session picks its X server with its first process; one of an
    // earlier run (the Windows build's tests) may still linger, bound to a
    // server that has gone. Wait until it has ended.
    const auto lingering = run_process({.program = GORLET_WINESERVER,
                                        .args = {"-w"},
                                        .env = {{"WINEPREFIX", GORLET_WINEPREFIX}}},
                                       60s);
    ASSERT_TRUE(lingering && lingering->status.success()) << (lingering ? fmt::format("{}", lingering->status)
                                                                        : lingering.error());

    auto child = ChildProcess::spawn({.program = GORLET_WINE64,
                                      .args = {"brindok.exe"},
                                      .env = wine_environment(xvfb),
                                      .working_dir = WINDOWS_BUILD_DIR});
    ASSERT_TRUE(child) << child.error();
    auto x11 = X11Connection::open(xvfb.display());
    ASSERT_TRUE(x11) << x11.error();

    // A new prefix is made on Wine's first start, which takes a while.
    const auto window = x11->find_window(BRINDOK.title, 180s);
    ASSERT_TRUE(window) << window.error() << "\nstderr:\n" << child->stderr_text();
    const auto geometry = x11->geometry(*window);
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(geometry->width, 1200u);
    EXPECT_EQ(geometry->height, 675u);

    // A first full batch shows the loop running at its paced rate.
    ASSERT_TRUE(child->wait_for_stdout("MARK_BUFFER: ", 120s))
        << "no batch line\nstderr:\n" << child->stderr_text();
    auto screenshot = x11->capture(*window);
    ASSERT_TRUE(screenshot) << screenshot.error();
    ASSERT_TRUE(child->running()) << "the program ended before its window was closed";
    const auto sent = x11->send_close_request(*window);
    ASSERT_TRUE(sent) << sent.error();

    const ExitStatus status = child->wait(120s);
    const std::string out = without_carriage_returns(child->stdout_text());
    const std::string err = without_carriage_returns(child->stderr_text());
    ASSERT_TRUE(status.success()) << fmt::format("{}", status) << "\nstderr:\n" << err;
    EXPECT_EQ(err, LOGGER_LINE);

    const auto output = parse_benchmark_output(out);
    ASSERT_TRUE(output) << output.error() << "\n" << out.substr(0, 2000);
    EXPECT_EQ(output->record_count(), output->iterations);
    ASSERT_GE(output->batches.size(), 2u) << "a full batch while running, the rest at the end";
    for (std::size_t b = 0; b + 1 < output->batches.size(); ++b) EXPECT_EQ(output->batches[b].size(), 1000u) << b;
    for (const auto& batch : output->batches) {
        for (const MarkRecord& record : batch) EXPECT_EQ(record.sum_of_phases(), record.total());
    }
    EXPECT_EQ(output->preinit.total_nanos() + output->init.total_nanos() + output->upload.total_nanos() +
                  output->loop.total_nanos() + output->cleanup.total_nanos(),
              output->total.total_nanos());
    // Paced to at least 4 ms an iteration, as on Linux.
    EXPECT_GE(output->loop.total_nanos(), (output->iterations - 1) * 4'000'000u);

    expect_scene_picture(*screenshot, "brindok_exe_wine_screenshot");
}

}  // namespace
}  // namespace gorlet::test
