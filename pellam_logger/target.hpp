// The interface of the logger's output targets and the error their stream
// operations return.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace pellam_logger::target {

// A failed write or flush of a target's stream, by the OS error it left.
struct Error {
    std::error_code code;
};

class Target {
public:
    virtual ~Target() = default;
    // The most verbose level the target accepts.
    [[nodiscard]] virtual platform::log::LevelFilter level() const = 0;
    // Writes one record, stamped with the time elapsed since the logger started.
    [[nodiscard]] virtual std::expected<void, Error> write(std::chrono::nanoseconds elapsed,
                                                           const platform::log::Record& record) const = 0;
    [[nodiscard]] virtual std::expected<void, Error> flush() const = 0;
};

}  // namespace pellam_logger::target

// `{}` is the OS description ("No space left on device"); `{:?}` adds the
// category and number.
template <>
struct fmt::formatter<pellam_logger::target::Error> : platform::log::DisplayOrDebugFormatter {
    auto format(const pellam_logger::target::Error& error, fmt::format_context& ctx) const {
        if (debug)
            return fmt::format_to(ctx.out(), "Error {{ {}: {} }}", error.code.category().name(), error.code.value());
        return fmt::format_to(ctx.out(), "{}", error.code.message());
    }
};
