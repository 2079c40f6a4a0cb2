// A headless Wayland compositor that a test starts for itself: weston with
// its socket in a private runtime directory (mode 0700), both gone when the
// owner goes. While it lives, this process's XDG_RUNTIME_DIR names that
// directory, as Wayland clients expect.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tests/support/process.hpp"

namespace brindok_window::test {

class WestonServer {
public:
    // Starts weston and waits until its socket accepts connections.
    [[nodiscard]] static std::expected<WestonServer, std::string> start();

    WestonServer(WestonServer&& other) noexcept;
    WestonServer& operator=(WestonServer&&) = delete;
    ~WestonServer();

    // Absolute path of the socket; wl_display_connect accepts it as a name.
    [[nodiscard]] const std::string& socket_path() const { return socket_path_; }

private:
    WestonServer() = default;

    std::string runtime_dir_;
    std::string socket_path_;
    std::optional<std::string> previous_runtime_dir_;
    std::optional<gorlet::test::ChildProcess> process_;
};

}  // namespace brindok_window::test
