#include "gorlet_benches/src/lib.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "brindok_core/util/fmt.hpp"
#include "pellam_logger/logger.hpp"
#include "pellam_logger/targets/stderr.hpp"
#include "pellam_logger/timing.hpp"
#include "platform/fatal/fatal.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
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

void setup_logger() {
    std::vector<std::unique_ptr<pellam_logger::target::Target>> targets;
    targets.push_back(std::make_unique<pellam_logger::targets::StderrTarget>(
        pellam_logger::targets::StderrTarget::create(platform::log::LevelFilter::Trace)));
    auto installed = pellam_logger::Logger::init_boxed(
        pellam_logger::Logger::create(std::move(targets), pellam_logger::timing::Timing::now()));
    if (!installed) platform::fatal("Could not initialize logger", installed.error());
    brindok_core::util::fmt::log_brindok_debug_info();
}

platform::window::Window setup_window(std::string_view title, std::uint32_t width, std::uint32_t height) {
    auto window = platform::window::Window::open(title, width, height);
    if (!window) platform::fatal("Could not create window", window.error());
    return std::move(*window);
}

}  // namespace gorlet_benches
