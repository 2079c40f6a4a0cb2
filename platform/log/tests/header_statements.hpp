// Log statements in a header: they keep the build's ceiling even in a file
// that raises its own.
#pragma once

#include "platform/log/log.hpp"

namespace platform::log::tests {

// Logs once at every level; `evaluated` counts the statements whose
// arguments were evaluated.
inline void log_at_every_level(int& evaluated) {
    PLATFORM_LOG_ERROR("{}", ++evaluated);
    PLATFORM_LOG_WARN("{}", ++evaluated);
    PLATFORM_LOG_INFO("{}", ++evaluated);
    PLATFORM_LOG_DEBUG("{}", ++evaluated);
    PLATFORM_LOG_TRACE("{}", ++evaluated);
}

}  // namespace platform::log::tests
