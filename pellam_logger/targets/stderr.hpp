// The standard-error target: one line per record, with ANSI colours except
// on Windows. (Not a namespace `stderr`: that name is a macro of <cstdio>.)
#pragma once

#include <chrono>
#include <cstdio>
#include <expected>

#include "pellam_logger/target.hpp"
#include "platform/log/log.hpp"

namespace pellam_logger::targets {

class StderrTarget final : public target::Target {
public:
    [[nodiscard]] static StderrTarget create(platform::log::LevelFilter level = platform::log::LevelFilter::Trace);
    // The same target writing to another stream, for capturing its lines;
    // the stream must outlive the target.
    [[nodiscard]] static StderrTarget with_stream(platform::log::LevelFilter level, std::FILE* stream);

    [[nodiscard]] platform::log::LevelFilter level() const override { return level_; }
    // One line per record, written with a single call so that it holds the
    // stream's lock throughout and lines of different threads never mix.
    [[nodiscard]] std::expected<void, target::Error> write(std::chrono::nanoseconds elapsed,
                                                           const platform::log::Record& record) const override;
    [[nodiscard]] std::expected<void, target::Error> flush() const override;

private:
    StderrTarget(platform::log::LevelFilter level, std::FILE* stream) : level_(level), stream_(stream) {}

    platform::log::LevelFilter level_;
    std::FILE* stream_;
};

}  // namespace pellam_logger::targets
