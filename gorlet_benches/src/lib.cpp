#include "gorlet_benches/src/lib.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pellam_logger/logger.hpp"
#include "pellam_logger/targets/stderr.hpp"
#include "pellam_logger/timing.hpp"
#include "platform/fatal/fatal.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#endif

namespace gorlet_benches {

void prepare_standard_output() {
#if defined(_WIN32)
    // The C library gives -2 for a stream with no output behind it.
    if (_fileno(stdout) < 0) platform::fatal("Standard output is closed", std::strerror(EBADF));
#else
    if (::fcntl(1, F_GETFD) < 0) {
        const int error = errno;
        platform::fatal("Standard output is closed", std::strerror(error));
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::atomic<int> detail::stop_signal = 0;

namespace {

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    if (!detail::stop_signal.compare_exchange_strong(none, signal)) {
        // The second: at once, by the signal's own action.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

}  // namespace

void catch_stop_signals() {
#if defined(_WIN32)
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#else
    // Not SA_RESETHAND: the handler itself restores the default for the
    // second signal. SA_RESTART: a read or write the signal interrupts goes on.
    // Both signals are held while either is handled, so that the handlers
    // never nest on one thread.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void end_by_stop_signal() {
    const int signal = detail::stop_signal.load();
    if (signal == 0) return;
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // A signal whose default action does not end the process (none of ours).
    std::_Exit(128 + signal);
}

int exit_status() { return platform::failure_reported() ? EXIT_FAILURE : EXIT_SUCCESS; }

void setup_logger() {
    std::vector<std::unique_ptr<pellam_logger::target::Target>> targets;
    targets.push_back(std::make_unique<pellam_logger::targets::StderrTarget>(
        pellam_logger::targets::StderrTarget::create(platform::log::LevelFilter::Trace)));
    auto installed = pellam_logger::Logger::init_boxed(
        pellam_logger::Logger::create(std::move(targets), pellam_logger::timing::Timing::now()));
    if (!installed) platform::fatal("Could not initialize logger", installed.error());
}

platform::window::Window setup_window(std::string_view title, std::uint32_t width, std::uint32_t height) {
    auto window = platform::window::Window::open(title, width, height);
    if (!window) platform::fatal("Could not create window", window.error());
    return std::move(*window);
}

}  // namespace gorlet_benches
