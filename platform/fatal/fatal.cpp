#include "platform/fatal/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::inline brindok_core_platform {
namespace {

StopHook stop_hook = nullptr;

}  // namespace

void set_stop_hook(StopHook hook) { stop_hook = hook; }

void fatal(std::string_view message) {
    if (const StopHook hook = std::exchange(stop_hook, nullptr)) hook();
    // Records already handed to stdout must not be lost with the process.
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace platform::inline brindok_core_platform
