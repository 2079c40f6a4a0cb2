// Running a program as a child process in tests: its arguments, environment
// and working directory, both output streams collected while it runs, a
// bounded wait and a kill.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

#include <fmt/format.h>

namespace gorlet::test {

// One change to the child's environment: set `name` to `value`, or remove it
// when `value` is empty.
struct EnvVar {
    std::string name;
    std::optional<std::string> value;
};

// Where the child's standard output goes.
struct StdoutTo {
    enum Kind {
        pipe,         // a pipe this process reads (`stdout_text`)
        closed,       // nowhere: descriptor 1 is closed
        gone_reader,  // a pipe whose reading end this process has closed
        file,         // `path`, opened for writing (e.g. /dev/full)
    };
    Kind kind = pipe;
    std::filesystem::path path = {};
};

struct ProcessOptions {
    // A path, or a bare name looked up in PATH.
    std::filesystem::path program = {};
    std::vector<std::string> args = {};
    // Applied on top of this process's environment.
    std::vector<EnvVar> env = {};
    // Empty: this process's working directory.
    std::filesystem::path working_dir = {};
    StdoutTo stdout_to = {};
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool timed_out = false;     // the wait gave up and killed the child

    [[nodiscard]] bool success() const { return code == 0; }
};

// A running (or finished) child. Move-only. Its standard output and error
// are read continuously by a thread of its own, so a child that writes a lot
// never blocks on a full pipe. It starts with SIGPIPE at its default action,
// as from a shell, whatever this process does with it. Destroying a child
// that still runs kills it.
class ChildProcess {
public:
    [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(const ProcessOptions& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // False for a moved-from child.
    [[nodiscard]] bool is_valid() const { return state_ != nullptr; }
    [[nodiscard]] int pid() const;
    // True until the child has been reaped by `wait`.
    [[nodiscard]] bool running() const;

    // Waits for the child to end, at most `timeout`; a child still running
    // then is killed and the status says `timed_out`. Once the child ended,
    // the output read so far is complete. Later calls return the same status.
    ExitStatus wait(std::chrono::milliseconds timeout);
    void kill(int signal);

    // What the child has written so far.
    [[nodiscard]] std::string stdout_text() const;
    [[nodiscard]] std::string stderr_text() const;
    // Waits until the standard output contains `needle`; false when the
    // child ends or `timeout` passes first.
    [[nodiscard]] bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) const;

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct ProcessResult {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Spawns, waits at most `timeout` and returns the status and both outputs.
[[nodiscard]] std::expected<ProcessResult, std::string> run_process(const ProcessOptions& options,
                                                                    std::chrono::milliseconds timeout);

}  // namespace gorlet::test

template <>
struct fmt::formatter<gorlet::test::ExitStatus> : fmt::formatter<std::string_view> {
    auto format(const gorlet::test::ExitStatus& status, fmt::format_context& ctx) const {
        std::string text = status.timed_out ? "timed out and killed"
                           : status.code    ? fmt::format("exit code {}", *status.code)
                           : status.signal  ? fmt::format("killed by signal {}", *status.signal)
                                            : std::string("still running");
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};
