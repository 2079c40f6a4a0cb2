#include "platform/log/log.hpp"

#include <atomic>
#include <iterator>

namespace platform::inline brindok_core_platform::log {

Log::~Log() = default;

namespace {

class DiscardingSink final : public Log {
public:
    bool enabled(const Metadata&) const override { return false; }
    void log(const Record&) const override {}
    void flush() const override {}
};

const DiscardingSink discarding_sink;

// Set once and never cleared: the installed sink lives until the process
// ends, so a reader may keep using the pointer it loaded.
std::atomic<const Log*> installed_sink{nullptr};
std::atomic<LevelFilter> run_time_max_level{LevelFilter::Off};

}  // namespace

std::expected<void, SetLoggerError> set_logger(std::unique_ptr<Log> sink) {
    const Log* expected = nullptr;
    if (!installed_sink.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel))
        return std::unexpected(SetLoggerError{});
    // Owned by the facade from now on and deliberately never destroyed.
    static_cast<void>(sink.release());
    return {};
}

const Log& logger() {
    const Log* sink = installed_sink.load(std::memory_order_acquire);
    return sink != nullptr ? *sink : discarding_sink;
}

void set_max_level(LevelFilter filter) { run_time_max_level.store(filter, std::memory_order_relaxed); }

LevelFilter max_level() { return run_time_max_level.load(std::memory_order_relaxed); }

namespace detail {

void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
    // Most messages fit the inline buffer, so a log statement does not touch the heap.
    fmt::memory_buffer message;
    fmt::vformat_to(std::back_inserter(message), format, args);
    logger().log(Record{.metadata = {.level = level, .target = target},
                        .message = std::string_view(message.data(), message.size())});
}

}  // namespace detail
}  // namespace platform::inline brindok_core_platform::log
