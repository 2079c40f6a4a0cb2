// The logger: the facade's sink that stamps each record with the time since
// start-up and hands it to its targets.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "pellam_logger/target.hpp"
#include "pellam_logger/timing.hpp"
#include "platform/log/log.hpp"

namespace pellam_logger {

class Logger final : public platform::log::Log {
public:
    [[nodiscard]] static Logger create(std::vector<std::unique_ptr<target::Target>> targets, timing::Timing start);

    // Writes the start-up line to standard error and installs the logger as
    // the facade's sink for the rest of the process, with the facade's
    // run-time maximum set to the logger's level. Fails, changing nothing,
    // when a sink is already installed.
    [[nodiscard]] static std::expected<void, platform::log::SetLoggerError> init_boxed(Logger logger);

    // The most verbose level among the targets; Off without targets.
    [[nodiscard]] platform::log::LevelFilter level() const;

    [[nodiscard]] bool enabled(const platform::log::Metadata& metadata) const override;
    // Each target gets the records its level accepts; a target's error is
    // written to standard error and the other targets still get the record.
    void log(const platform::log::Record& record) const override;
    void flush() const override;

private:
    Logger(std::vector<std::unique_ptr<target::Target>> targets, timing::Timing start)
        : targets_(std::move(targets)), start_(start) {}

    std::vector<std::unique_ptr<target::Target>> targets_;
    timing::Timing start_;
};

}  // namespace pellam_logger
