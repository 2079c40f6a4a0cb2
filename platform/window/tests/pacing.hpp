// The window shell's pacing, checked alike on every window system the shell
// is built for.
#pragma once

#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/window/window.hpp"

namespace platform::window::test {

// Windows of two minimum intervals, each updated a number of times: the
// updates take at least the intervals, and not much more.
inline void expect_updates_paced(std::string_view title) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds interval;
        int updates;
    };
    for (const Case& c : {Case{4ms, 50}, Case{25ms, 8}}) {
        auto window = Window::open(title, 320, 200, WindowOptions{.min_update_interval = c.interval});
        ASSERT_TRUE(window) << window.error().message;
        window->update();
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < c.updates; ++i) window->update();
        const auto elapsed = std::chrono::steady_clock::now() - before;
        // Each update waits out the interval since the previous one; the
        // upper bound only guards against a wait far longer than asked.
        EXPECT_GE(elapsed, c.interval * c.updates) << c.interval.count();
        EXPECT_LT(elapsed, c.interval * c.updates + 2s) << c.interval.count();
        EXPECT_TRUE(window->is_open()) << c.interval.count();
    }
}

}  // namespace platform::window::test
