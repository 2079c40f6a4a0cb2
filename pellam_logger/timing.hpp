// The logger's time source: time points of the monotonic clock.
#pragma once

#include <chrono>

namespace pellam_logger::timing {

class Timing {
public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] static Timing now() { return Timing(Clock::now()); }

    // Time from `earlier` to this point; zero when `earlier` is in fact later.
    [[nodiscard]] std::chrono::nanoseconds duration_since(const Timing& earlier) const {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(point_ - earlier.point_);
        return elapsed.count() > 0 ? elapsed : std::chrono::nanoseconds::zero();
    }

    [[nodiscard]] Clock::time_point time_point() const { return point_; }

private:
    explicit Timing(Clock::time_point point) : point_(point) {}

    Clock::time_point point_;
};

}  // namespace pellam_logger::timing
