// A private X server for one test: an Xvfb on the first free display number,
// stopped when its owner goes.
#pragma once

#include <expected>
#include <string>

#include "tests/support/process.hpp"

namespace gorlet::test {

class XvfbServer {
public:
    // Starts Xvfb and waits until it accepts connections.
    [[nodiscard]] static std::expected<XvfbServer, std::string> try_start();
    // As `try_start`, but a server that cannot start (Xvfb missing, or it
    // dies) throws, which fails the running test: tests that need an X
    // server never pass without one.
    [[nodiscard]] static XvfbServer start();

    XvfbServer(XvfbServer&&) noexcept = default;
    XvfbServer& operator=(XvfbServer&&) noexcept = default;
    ~XvfbServer();

    // The display name for DISPLAY, e.g. ":3".
    [[nodiscard]] const std::string& display() const { return display_; }
    // DISPLAY set to this server, for a child's environment.
    [[nodiscard]] EnvVar display_env() const { return {"DISPLAY", display_}; }
    // The server's process id.
    [[nodiscard]] int pid() const { return process_->pid(); }

private:
    XvfbServer(ChildProcess process, std::string display) : process_(std::move(process)), display_(std::move(display)) {}

    std::optional<ChildProcess> process_;
    std::string display_;
};

}  // namespace gorlet::test
