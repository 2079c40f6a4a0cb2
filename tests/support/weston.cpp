/*
 * Runs a private weston for a test and undoes its traces afterwards. `start` makes a temporary
 * directory, points XDG_RUNTIME_DIR at it, spawns weston there and polls the socket until a
 * connection succeeds. The WestonServer owns directory, variable and process together, so its
 * destructor cleans up after a failed start as well. The variable is shared by the whole process,
 * so servers that overlap must go in reverse order of their start.
 */
#include "tests/support/weston.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace gorlet::test {
namespace {

using namespace std::chrono_literals;

// The socket file exists a moment before weston listens on it, so readiness
// is a connection that succeeds.
bool accepts_connections(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

}  // namespace

std::expected<WestonServer, std::string> WestonServer::start(WestonOptions options) {
    std::string runtime_dir =
        (std::filesystem::temp_directory_path() / "gorlet-weston-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real name from here on.
    if (mkdtemp(runtime_dir.data()) == nullptr) {
        return std::unexpected(fmt::format("mkdtemp failed: {}", std::strerror(errno)));
    }
    WestonServer server;
    server.runtime_dir_ = runtime_dir;
    server.socket_path_ = runtime_dir + "/wayland-test";
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
        server.previous_runtime_dir_ = previous;
    }
    // Set after the old value is saved and before the spawn: weston's own `env` list leaves this
    // variable out, so it must inherit it to put its socket at `socket_path_`.
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

    const char* shell = options.shell == WestonOptions::desktop ? "--shell=desktop-shell.so"
                                                                  : "--shell=fullscreen-shell.so";
    // The protocol log is libwayland-server's; its clients (the desktop
    // shell's helpers) keep their own quiet.
    auto child = ChildProcess::spawn({
        .program = "weston",
        .args = {"--backend=headless-backend.so", shell, "--no-config", "--socket=wayland-test"},
        .env = {{"WAYLAND_DISPLAY", std::nullopt},
                {"WAYLAND_DEBUG", options.log_protocol ? std::optional<std::string>("server") : std::nullopt}},
    });
    if (!child) {
        return std::unexpected(fmt::format("weston could not be started: {}", child.error()));
    }
    server.process_.emplace(std::move(*child));

    // A weston that exits early shows up as the deadline passing.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!accepts_connections(server.socket_path_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected(
                fmt::format("weston did not come up; its output: {}", server.process_->stderr_text()));
        }
        std::this_thread::sleep_for(20ms);
    }
    return server;
}

// The exchanges leave `other` with an empty directory name and no process, so its destructor
// neither deletes the directory nor resets the variable. A plain move would leave the optional
// engaged.
WestonServer::WestonServer(WestonServer&& other) noexcept
    : runtime_dir_(std::exchange(other.runtime_dir_, {})),
      socket_path_(std::move(other.socket_path_)),
      previous_runtime_dir_(std::move(other.previous_runtime_dir_)),
      process_(std::exchange(other.process_, std::nullopt)) {}

std::string WestonServer::log() const { return process_ ? process_->stderr_text() : std::string(); }

void WestonServer::stop() {
    // After a first stop the process no longer runs, so the destructor's call does nothing;
    // `process_` stays set, which keeps `log` readable.
    if (process_ && process_->is_valid() && process_->running()) {
        process_->kill(SIGTERM);
        process_->wait(std::chrono::seconds(5));
    }
}

WestonServer::~WestonServer() {
    stop();
    if (!runtime_dir_.empty()) {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        if (previous_runtime_dir_) {
            setenv("XDG_RUNTIME_DIR", previous_runtime_dir_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
}

}  // namespace gorlet::test
