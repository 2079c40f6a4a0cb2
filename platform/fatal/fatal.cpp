#include "platform/fatal/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::inline brindok_core_platform {
namespace {

StopHook stop_hook = nullptr;
bool failed = false;

void write_line(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void set_stop_hook(StopHook hook) { stop_hook = hook; }

void fatal(std::string_view message) {
    if (const StopHook hook = std::exchange(stop_hook, nullptr)) hook();
    // Records already handed to stdout must not be lost with the process.
    std::fflush(stdout);
    write_line(message);
    std::_Exit(EXIT_FAILURE);
}

void report_failure(std::string_view message) {
    failed = true;
    write_line(message);
}

bool failure_reported() { return failed; }

}  // namespace platform::inline brindok_core_platform
