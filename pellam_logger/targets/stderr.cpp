#include "pellam_logger/targets/stderr.hpp"

#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "pellam_logger/targets/util.hpp"

namespace pellam_logger::targets {

namespace {

#ifdef _WIN32
using Line = util::LogLine;
#else
using Line = util::colored_logline::ColoredLogLine;
#endif

// The error the failed stream call left in errno. The stream's error flag
// is cleared so that the next record is judged on its own.
target::Error stream_error(std::FILE* stream) {
    const int code = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    return target::Error{std::error_code(code, std::generic_category())};
}

}  // namespace

StderrTarget StderrTarget::create(platform::log::LevelFilter level) { return StderrTarget(level, stderr); }

StderrTarget StderrTarget::with_stream(platform::log::LevelFilter level, std::FILE* stream) {
    return StderrTarget(level, stream);
}

std::expected<void, target::Error> StderrTarget::write(std::chrono::nanoseconds elapsed,
                                                       const platform::log::Record& record) const {
    // Formatted in a stack buffer first, then written in one call.
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "{}\n",
                   Line{.timestamp = util::Timestamp::from_duration(elapsed),
                        .level = record.metadata.level,
                        .target = record.metadata.target,
                        .message = record.message});
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size()) return std::unexpected(stream_error(stream_));
    return {};
}

std::expected<void, target::Error> StderrTarget::flush() const {
    errno = 0;
    if (std::fflush(stream_) != 0) return std::unexpected(stream_error(stream_));
    return {};
}

}  // namespace pellam_logger::targets
