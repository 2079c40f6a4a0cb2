#include "pellam_logger/logger.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace pellam_logger {

namespace {

// Bypasses the targets. There is nowhere left to report a failure of
// standard error itself, so its result is not checked.
template <class... Args>
void write_to_stderr(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

}  // namespace

Logger Logger::create(std::vector<std::unique_ptr<target::Target>> targets, timing::Timing start) {
    return Logger(std::move(targets), start);
}

std::expected<void, platform::log::SetLoggerError> Logger::init_boxed(Logger logger) {
    const auto level = logger.level();
    write_to_stderr("Initializing logger with max level of {} (static max level: {})\n", level,
                    platform::log::STATIC_MAX_LEVEL);
    // The maximum is only set once installed: a rejected logger must not
    // change the filtering of the one already in place.
    if (auto installed = platform::log::set_logger(std::make_unique<Logger>(std::move(logger))); !installed)
        return installed;
    platform::log::set_max_level(level);
    return {};
}

platform::log::LevelFilter Logger::level() const {
    auto level = platform::log::LevelFilter::Off;
    for (const auto& target : targets_) level = std::max(level, target->level());
    return level;
}

bool Logger::enabled(const platform::log::Metadata& metadata) const {
    return std::ranges::any_of(
        targets_, [&](const auto& target) { return platform::log::permits(target->level(), metadata.level); });
}

void Logger::log(const platform::log::Record& record) const {
    const auto elapsed = timing::Timing::now().duration_since(start_);
    for (const auto& target : targets_) {
        if (!platform::log::permits(target->level(), record.metadata.level)) continue;
        if (auto written = target->write(elapsed, record); !written) write_to_stderr("{}\n", written.error());
    }
}

void Logger::flush() const {
    for (const auto& target : targets_) {
        if (auto flushed = target->flush(); !flushed) write_to_stderr("{}\n", flushed.error());
    }
}

}  // namespace pellam_logger
