#include "platform/fatal/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatal(std::string_view message) {
    // Records already handed to stdout must not be lost with the process.
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace platform
