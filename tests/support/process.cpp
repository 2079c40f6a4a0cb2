#include "tests/support/process.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gorlet::test {

struct ChildProcess::State {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable output_changed;
    std::string out;
    std::string err;
    bool streams_closed = false;
    std::atomic<bool> stop_reading{false};
    std::thread reader;

    std::optional<ExitStatus> status;

    ~State() {
        if (out_fd >= 0) ::close(out_fd);
        if (err_fd >= 0) ::close(err_fd);
    }

    void read_streams() {
        std::array<char, 65536> buffer;
        std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
        std::array<std::string*, 2> sinks{&out, &err};
        int open_streams = (out_fd >= 0) + (err_fd >= 0);
        while (open_streams > 0 && !stop_reading) {
            if (::poll(fds.data(), fds.size(), 50) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
                if (n > 0) {
                    std::lock_guard lock(mutex);
                    sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;  // poll ignores negative descriptors
                    --open_streams;
                }
            }
            output_changed.notify_all();
        }
        std::lock_guard lock(mutex);
        streams_closed = true;
        output_changed.notify_all();
    }

    // After the child is gone its pipes reach end-of-file, unless a process
    // it started still holds them; give that a moment, then stop reading.
    void finish_reading() {
        if (!reader.joinable()) return;
        {
            std::unique_lock lock(mutex);
            output_changed.wait_for(lock, std::chrono::seconds(2), [&] { return streams_closed; });
        }
        stop_reading = true;
        reader.join();
    }
};

namespace {

ExitStatus status_from_wait(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// What a child preloads: the libraries a test asks for, then what this
// process's environment preloads already (the sanitizer build keeps the
// driver mapped that way), which a test's preload must not take away.
std::string preload_list(const std::string& libraries) {
    const char* inherited = std::getenv("LD_PRELOAD");
    if (inherited == nullptr || *inherited == '\0') return libraries;
    return libraries + ":" + inherited;
}

// This process's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<EnvVar>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || change.name == name;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& change : changes) {
        if (!change.value) continue;
        entries.push_back(change.name + "=" + (change.name == "LD_PRELOAD" ? preload_list(*change.value) : *change.value));
    }
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_) return;
    if (!state_->status) {
        ::kill(state_->pid, SIGKILL);
        int raw = 0;
        ::waitpid(state_->pid, &raw, 0);
    }
    state_->finish_reading();
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const ProcessOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
    }

    std::vector<std::string> argv_texts{options.program.string()};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = child_environment(options.env);
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);

    // The child gets /dev/null as input and the pipes' write ends as its
    // output (or what `stdout_to` asks for); dup2 clears close-on-exec on the
    // copies, every other pipe end closes at exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string stdout_path = options.stdout_to.path.string();
    switch (options.stdout_to.kind) {
        case StdoutTo::pipe:
        case StdoutTo::gone_reader: posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1); break;
        case StdoutTo::closed: posix_spawn_file_actions_addclose(&actions, 1); break;
        case StdoutTo::file:
            posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string working_dir = options.working_dir.string();
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error =
        ::posix_spawnp(&pid, argv_texts[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.stdout_to.kind != StdoutTo::pipe) {
        // The child's first write then finds no reader.
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    auto state = std::make_unique<State>();
    state->out_fd = out_pipe[0];
    state->err_fd = err_pipe[0];
    if (error != 0) {
        return std::unexpected(fmt::format("cannot start {}: {}", options.program.string(), std::strerror(error)));
    }
    state->pid = pid;
    state->reader = std::thread([raw = state.get()] { raw->read_streams(); });
    return ChildProcess(std::move(state));
}

int ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::running() const { return !state_->status.has_value(); }

ExitStatus ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (state_->status) return *state_->status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(state_->pid, &raw, WNOHANG);
        if (reaped == state_->pid) {
            state_->status = status_from_wait(raw);
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            state_->status = ExitStatus{};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(state_->pid, SIGKILL);
            ::waitpid(state_->pid, &raw, 0);
            ExitStatus status = status_from_wait(raw);
            status.timed_out = true;
            state_->status = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state_->finish_reading();
    return *state_->status;
}

void ChildProcess::kill(int signal) {
    if (!state_->status) ::kill(state_->pid, signal);
}

std::string ChildProcess::stdout_text() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string ChildProcess::stderr_text() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
}

bool ChildProcess::wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->output_changed.wait_for(lock, timeout, [&] {
        return state_->out.find(needle) != std::string::npos || state_->streams_closed;
    });
    return state_->out.find(needle) != std::string::npos;
}

std::expected<ProcessResult, std::string> run_process(const ProcessOptions& options,
                                                      std::chrono::milliseconds timeout) {
    auto child = ChildProcess::spawn(options);
    if (!child) return std::unexpected(child.error());
    ExitStatus status = child->wait(timeout);
    return ProcessResult{status, child->stdout_text(), child->stderr_text()};
}

}  // namespace gorlet::test
