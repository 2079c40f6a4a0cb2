// Running a benchmark program as a user would: from the build directory on a
// private X server, its window left open for a while and then closed the way
// a window manager closes it. What goes wrong around the program (it cannot
// start, no window appears, the close request fails) comes back as text, so
// any test style can report it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace gorlet::test {

// A program in the build directory and the title of its window.
struct Program {
    std::string_view name;
    std::string_view title;
};

inline constexpr Program SKARV{"skarv", "Gorlet - skarv"};
inline constexpr Program BRINDOK{"brindok", "Gorlet - Brindok"};
inline constexpr Program VKHPP{"vkhpp", "Gorlet - vkhpp"};

// The logger's start-up line, the only thing a clean run writes to standard
// error.
inline constexpr std::string_view LOGGER_LINE =
    "Initializing logger with max level of Trace (static max level: Off)\n";

struct ProgramRun {
    ExitStatus status = {};
    std::string out = {};
    std::string err = {};
    std::optional<RgbImage> screenshot = {};
    // What did not go to plan around the program; empty when all did.
    std::vector<std::string> problems = {};
};

struct RunOptions {
    std::vector<EnvVar> env;
    // How long the window is left open once it appeared.
    std::chrono::milliseconds open_for = std::chrono::milliseconds(1000);
    // When set, the window is left open until the test layer's record (this
    // file) shows this many presents, and then for `open_for`.
    std::filesystem::path record = {};
    std::size_t presents = 0;
    // Capture the window's pixels just before the close request.
    bool capture = false;
    // Where the program's standard output goes; `ProgramRun::out` holds it
    // only for the default pipe.
    StdoutTo stdout_to = {};
};

// Starts the program on `xvfb`, lets it run with its window open, asks the
// window to close and waits for the program to end.
[[nodiscard]] ProgramRun run_and_close(const Program& program, const XvfbServer& xvfb, const RunOptions& options);

// Starts the program on `xvfb` and sends the close request the moment its
// window appears. `before_loop` tells whether the request had reached the X
// server while the test layer's record (`options.record`, required) still
// showed no vkAcquireNextImageKHR, so that it was waiting before the first
// frame's event poll.
struct EarlyCloseRun {
    ProgramRun run;
    bool before_loop = false;
};
[[nodiscard]] EarlyCloseRun run_and_close_at_once(const Program& program, const XvfbServer& xvfb,
                                                  const RunOptions& options);

// Starts the program on `xvfb`, waits for its first batch line of records,
// then does `action` to it (sends it a signal, ends its X server) and waits
// for it to end.
[[nodiscard]] ProgramRun run_past_first_batch(const Program& program, const XvfbServer& xvfb,
                                              std::vector<EnvVar> env,
                                              const std::function<void(ChildProcess&)>& action);

// Runs the program on `xvfb` until it ends on its own (a start-up or frame
// failure).
[[nodiscard]] ProgramRun run_until_stop(const Program& program, const XvfbServer& xvfb, std::vector<EnvVar> env,
                                        StdoutTo stdout_to = {});

// The calls of `command` in the test layer's record so far (none when there
// is no record yet).
[[nodiscard]] std::size_t recorded_calls(const std::filesystem::path& record, std::string_view command);

// Waits until the test layer's record shows `presents` calls of
// vkQueuePresentKHR; false when the child ends or `timeout` passes first.
[[nodiscard]] bool wait_for_presents(const ChildProcess& child, const std::filesystem::path& record,
                                     std::size_t presents, std::chrono::milliseconds timeout);

// The status, the tail of standard output and all of standard error, for a
// failure message.
[[nodiscard]] std::string describe(const ProgramRun& run);

// The last line of `text`, without its line break.
[[nodiscard]] std::string last_line(std::string_view text);

// A fresh directory under the system's temporary directory, removed with
// everything in it when its owner goes.
class ScratchDir {
public:
    // `prefix` names the directory, followed by the process id and a count.
    explicit ScratchDir(std::string_view prefix);
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `image` as a binary PPM, for a look at a picture that failed its
// checks.
[[nodiscard]] std::expected<void, std::string> save_ppm(const RgbImage& image, const std::filesystem::path& path);

// The allocation counter's report (tests/alloc_counter): all allocations,
// those inside the frame loop, and the event polls that mark its iterations.
struct AllocationCount {
    unsigned long long total = 0;
    unsigned long long in_loop = 0;
    unsigned long long polls = 0;
};

[[nodiscard]] std::expected<AllocationCount, std::string> read_allocation_count(const std::filesystem::path& path);

}  // namespace gorlet::test
