/*
 * Starts a benchmark program as a child on a given X server, drives its window over a second X
 * connection, and gathers exit status, output and problems into one `ProgramRun`. The windowed
 * runs share one order: build the options, spawn, act on the running child, wait, and only then
 * copy the outputs, since they are complete only once the child has ended. A failure in the middle
 * step is noted in `problems` and does not skip the wait, so the status and the output are still
 * there to explain it. The remaining helpers follow the record file, shorten output for messages,
 * keep scratch directories and read or write small report files.
 */
#include "tests/support/program_run.hpp"

#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "tests/support/paths.hpp"

namespace gorlet::test {

using namespace std::chrono_literals;

namespace {

ProcessOptions process_options(const Program& program, const XvfbServer& xvfb, std::vector<EnvVar> env,
                               StdoutTo stdout_to = {}) {
    // `env` is this function's own copy, so adding the display entry leaves the caller's options
    // unchanged for another run.
    env.insert(env.begin(), xvfb.display_env());
    return {.program = build_dir() / program.name,
            .env = std::move(env),
            .working_dir = build_dir(),
            .stdout_to = std::move(stdout_to)};
}

}  // namespace

std::size_t recorded_calls(const std::filesystem::path& record, std::string_view command) {
    std::ifstream file(record);
    // The trailing space makes the whole name match: a search for "vkCmdDraw" does not count a
    // line that starts with "vkCmdDrawIndexed ".
    const std::string prefix = std::string(command) + " ";
    std::size_t count = 0;
    // A record that cannot be opened fails the first read, so the count is 0. A last line without
    // its line break counts here as soon as the name and the space are in it.
    for (std::string line; std::getline(file, line);) count += line.starts_with(prefix);
    return count;
}

bool wait_for_presents(const ChildProcess& child, const std::filesystem::path& record, std::size_t presents,
                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count and the stream outlive one look at the file, so no complete line is counted twice.
    std::size_t seen = 0;
    std::string line;
    std::ifstream file;
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
        // The record may not exist yet. A failed open leaves the stream closed, so the open is
        // tried again on each round.
        if (!file.is_open()) file.open(record);
        // Reads on from where the last look stopped; a partly written last
        // line is read again next time.
        while (file.is_open()) {
            const auto at = file.tellg();
            // Reaching the end of the file while reading a line means that its line break is not
            // there yet. With "vkQueuePresentKHR 1\nvkQueueP" the first line is counted, the
            // second is given up, and the position returns to offset 20.
            if (!std::getline(file, line) || file.eof()) {
                // The state is cleared before the seek because `seekg` does nothing on a failed
                // stream.
                file.clear();
                file.seekg(at);
                break;
            }
            if (line.starts_with("vkQueuePresentKHR ")) ++seen;
        }
        // Tested after the reading and before the sleep, so a record that already shows enough
        // presents returns without a delay.
        if (seen >= presents) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

EarlyCloseRun run_and_close_at_once(const Program& program, const XvfbServer& xvfb, const RunOptions& options) {
    EarlyCloseRun early;
    ProgramRun& run = early.run;
    // Checked before the spawn, so this early return leaves no child behind.
    if (options.record.empty()) {
        run.problems.push_back("a close at once needs the test layer's record to tell when the loop began");
        return early;
    }
    auto child = ChildProcess::spawn(process_options(program, xvfb, options.env, options.stdout_to));
    if (!child) {
        run.problems.push_back(fmt::format("cannot start {}: {}", program.name, child.error()));
        return early;
    }
    auto x11 = X11Connection::open(xvfb.display());
    if (!x11) {
        // Each step runs only if the one before it succeeded. After a failure nothing asks the
        // program to close, so the wait below lasts until it ends by itself or is killed after 120
        // s.
        run.problems.push_back(x11.error());
    } else if (const auto window = x11->find_window(program.title, 30s); !window) {
        run.problems.push_back(fmt::format("{}\nstderr:\n{}", window.error(), child->stderr_text()));
    } else if (const auto closed = x11->send_close_request(*window); !closed) {
        run.problems.push_back(closed.error());
    } else {
        // The request has reached the server, which has passed it on: it
        // waits in the program's connection for the next event poll.
        early.before_loop = recorded_calls(options.record, "vkAcquireNextImageKHR") == 0;
    }
    run.status = child->wait(120s);
    run.out = child->stdout_text();
    run.err = child->stderr_text();
    return early;
}

ProgramRun run_and_close(const Program& program, const XvfbServer& xvfb, const RunOptions& options) {
    ProgramRun run;
    auto child = ChildProcess::spawn(process_options(program, xvfb, options.env, options.stdout_to));
    if (!child) {
        run.problems.push_back(fmt::format("cannot start {}: {}", program.name, child.error()));
        return run;
    }
    auto x11 = X11Connection::open(xvfb.display());
    if (!x11) {
        run.problems.push_back(x11.error());
    } else if (const auto window = x11->find_window(program.title, 30s); !window) {
        run.problems.push_back(fmt::format("{}\nstderr:\n{}", window.error(), child->stderr_text()));
    } else {
        // Too few presents is noted but does not end the run: the window is still held open,
        // captured if asked, and closed. With `presents` at 0 the record is not looked at.
        if (options.presents > 0 && !wait_for_presents(*child, options.record, options.presents, 120s)) {
            run.problems.push_back(
                fmt::format("fewer than {} presents\nstderr:\n{}", options.presents, child->stderr_text()));
        }
        std::this_thread::sleep_for(options.open_for);
        // The capture comes before the close request because the window may be gone soon after it.
        if (options.capture) {
            auto image = x11->capture(*window);
            if (image) {
                run.screenshot = std::move(*image);
            } else {
                run.problems.push_back(image.error());
            }
        }
        if (const auto closed = x11->send_close_request(*window); !closed) run.problems.push_back(closed.error());
    }
    run.status = child->wait(120s);
    run.out = child->stdout_text();
    run.err = child->stderr_text();
    return run;
}

ProgramRun run_past_first_batch(const Program& program, const XvfbServer& xvfb, std::vector<EnvVar> env,
                                const std::function<void(ChildProcess&)>& action) {
    ProgramRun run;
    // The empty last argument keeps standard output on the default pipe, which `wait_for_stdout`
    // needs.
    auto child = ChildProcess::spawn(process_options(program, xvfb, std::move(env), {}));
    if (!child) {
        run.problems.push_back(fmt::format("cannot start {}: {}", program.name, child.error()));
        return run;
    }
    // A batch line is written whole, so its end is there once its start is.
    if (!child->wait_for_stdout("}]\n", 120s)) {
        run.problems.push_back(fmt::format("no batch of records\nstderr:\n{}", child->stderr_text()));
    } else {
        // The action has to bring the program to an end, or the wait below kills it after 120 s.
        // It is not called when no batch appeared.
        action(*child);
    }
    run.status = child->wait(120s);
    run.out = child->stdout_text();
    run.err = child->stderr_text();
    return run;
}

ProgramRun run_until_stop(const Program& program, const XvfbServer& xvfb, std::vector<EnvVar> env,
                          StdoutTo stdout_to) {
    auto result = run_process(process_options(program, xvfb, std::move(env), std::move(stdout_to)), 120s);
    if (!result) return {.problems = {fmt::format("cannot run {}: {}", program.name, result.error())}};
    return {.status = result->status, .out = std::move(result->out), .err = std::move(result->err)};
}

std::string describe(const ProgramRun& run) {
    // 5000 bytes of output are shown from offset 3000, and 1500 bytes from offset 0. Without the
    // size test the unsigned subtraction would wrap round and `substr` would throw.
    return fmt::format("status: {}\n--- stdout (last 2000 bytes):\n{}\n--- stderr:\n{}", run.status,
                       run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0), run.err);
}

std::string last_line(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // "a\nb\n\n" has become "a\nb" here and gives "b". Text without an inner line break is
    // returned whole, and text of line breaks alone gives an empty string.
    const auto start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

ScratchDir::ScratchDir(std::string_view prefix) {
    // Tells apart the directories of one process, as the process id does for programs running side
    // by side.
    static int next = 0;
    path_ = std::filesystem::temp_directory_path() / fmt::format("{}_{}_{}", prefix, ::getpid(), next++);
    // An earlier process with the same id may have left a directory of this name, whose files must
    // not be seen as new ones.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The overload with an error code does not throw on a failed removal, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::expected<void, std::string> save_ppm(const RgbImage& image, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary);
    // The header gives the format, the size and the largest channel value. The reader then expects
    // width * height * 3 bytes of pixels, which is not checked here.
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    // A failed open makes the writes after it fail too, so this one test covers both.
    if (!file) return std::unexpected(fmt::format("cannot write {}", path.string()));
    return {};
}

std::expected<AllocationCount, std::string> read_allocation_count(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    AllocationCount count;
    // All three numbers must be read. A missing file leaves `line` empty and a line cut off after
    // `in_loop` yields 2, and both are reported as errors.
    if (std::sscanf(line.c_str(), "allocations=%llu in_loop=%llu polls=%llu", &count.total, &count.in_loop,
                    &count.polls) != 3) {
        return std::unexpected(fmt::format("counter report: '{}'", line));
    }
    return count;
}

}  // namespace gorlet::test
