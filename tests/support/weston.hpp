// A headless Wayland compositor that a test starts for itself: weston with
// its socket in a private runtime directory (mode 0700), both gone when the
// owner goes. While it lives, this process's XDG_RUNTIME_DIR names that
// directory, as Wayland clients expect.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tests/support/process.hpp"

namespace gorlet::test {

struct WestonOptions {
    enum Shell {
        // Presents one surface; starts no helper clients of its own.
        fullscreen,
        // The desktop shell, whose windows keep the size their client gives
        // them: the xdg-shell that toolkits such as GLFW need.
        desktop,
    };
    Shell shell = fullscreen;
    // The compositor writes every request and event to its standard error
    // (`log`): the protocol its clients spoke, as the compositor saw it.
    bool log_protocol = false;
};

class WestonServer {
public:
    // Starts weston and waits until its socket accepts connections.
    [[nodiscard]] static std::expected<WestonServer, std::string> start(WestonOptions options = {});

    WestonServer(WestonServer&& other) noexcept;
    WestonServer& operator=(WestonServer&&) = delete;
    ~WestonServer();

    // Absolute path of the socket; wl_display_connect and WAYLAND_DISPLAY
    // accept it as a name.
    [[nodiscard]] const std::string& socket_path() const { return socket_path_; }
    // WAYLAND_DISPLAY naming this compositor, for a child's environment.
    [[nodiscard]] EnvVar display_env() const { return {"WAYLAND_DISPLAY", socket_path_}; }
    // What weston wrote to its standard error so far.
    [[nodiscard]] std::string log() const;
    // Ends the compositor, which closes every client's connection; the
    // runtime directory stays until the owner goes.
    void stop();

private:
    WestonServer() = default;

    std::string runtime_dir_;
    std::string socket_path_;
    std::optional<std::string> previous_runtime_dir_;
    std::optional<ChildProcess> process_;
};

}  // namespace gorlet::test
