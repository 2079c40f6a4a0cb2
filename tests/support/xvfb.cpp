#include "tests/support/xvfb.hpp"

#include <charconv>
#include <stdexcept>

#include <signal.h>

namespace gorlet::test {

std::expected<XvfbServer, std::string> XvfbServer::try_start() {
    // With -displayfd the server picks a free display itself (no clashes
    // between tests running in parallel) and writes its number, followed by
    // a newline, to the given descriptor once it is ready for clients.
    // -noreset keeps it from resetting whenever its last client leaves, which
    // would race with the next client connecting.
    auto child = ChildProcess::spawn({
        .program = "Xvfb",
        .args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
    });
    if (!child) return std::unexpected(fmt::format("Xvfb could not be started: {}", child.error()));

    if (!child->wait_for_stdout("\n", std::chrono::seconds(20))) {
        child->kill(SIGKILL);
        ExitStatus status = child->wait(std::chrono::seconds(5));
        return std::unexpected(fmt::format("Xvfb did not report a display ({}); its output: {}", status,
                                           child->stderr_text()));
    }
    const std::string out = child->stdout_text();
    const std::string_view digits = std::string_view(out).substr(0, out.find('\n'));
    unsigned number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::unexpected(fmt::format("Xvfb reported \"{}\" instead of a display number", digits));
    }
    return XvfbServer(std::move(*child), fmt::format(":{}", number));
}

XvfbServer XvfbServer::start() {
    auto server = try_start();
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

XvfbServer::~XvfbServer() {
    // A server that ignores SIGTERM is killed by the bounded wait.
    if (process_ && process_->is_valid()) {
        process_->kill(SIGTERM);
        process_->wait(std::chrono::seconds(5));
    }
}

}  // namespace gorlet::test
