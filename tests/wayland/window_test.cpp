// The window shell of a Wayland build on a headless weston of its own, with
// no X server in reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "platform/window/tests/pacing.hpp"
#include "platform/window/window.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/weston.hpp"

namespace platform::window {
namespace {

using gorlet::test::WestonOptions;
using gorlet::test::WestonServer;

constexpr std::string_view title = "Gorlet - window test";

class WaylandWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto weston = WestonServer::start({.shell = WestonOptions::desktop, .log_protocol = true});
        ASSERT_TRUE(weston) << weston.error();
        weston_.emplace(std::move(*weston));
        ::unsetenv("DISPLAY");
        ::setenv("WAYLAND_DISPLAY", weston_->socket_path().c_str(), 1);
    }

    std::optional<WestonServer> weston_;
};

TEST_F(WaylandWindow, OpensATitledWindowOfTheSizeAskedForWithItsWaylandHandle) {
    auto window = Window::open(title, 400, 250);
    ASSERT_TRUE(window) << window.error().message;
    window->update();
    EXPECT_TRUE(window->is_open());

    const NativeHandle handle = window->native_handle();
    ASSERT_TRUE(std::holds_alternative<WaylandHandle>(handle));
    EXPECT_NE(std::get<WaylandHandle>(handle).surface, nullptr);
    EXPECT_NE(std::get<WaylandHandle>(handle).display, nullptr);

    const WindowSize size = window->framebuffer_size();
    EXPECT_EQ(size.width, 400u);
    EXPECT_EQ(size.height, 250u);

    // The compositor has the window as a toplevel with its title, and asked
    // for no other size (0 x 0 leaves the size to the client).
    const std::string log = weston_->log();
    EXPECT_NE(log.find(fmt::format(".set_title(\"{}\")", title)), std::string::npos) << log;
    EXPECT_NE(log.find(".configure(0, 0, array["), std::string::npos) << log;
}

TEST_F(WaylandWindow, UpdatesArePacedToTheMinimumInterval) { test::expect_updates_paced(title); }

// Without a compositor GLFW only says it could not connect; the shell adds
// where it looked.
TEST(WaylandWindowWithoutCompositor, FailsNamingWaylandDisplay) {
    const gorlet::test::ScratchDir scratch("wayland_window_test");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const std::string missing = (scratch.path() / "no-compositor").string();
    struct Case {
        std::optional<std::string> wayland_display;
        std::string message;
    };
    const Case cases[] = {
        {missing, fmt::format("Wayland: Failed to connect to display (WAYLAND_DISPLAY is \"{}\")", missing)},
        {std::nullopt, "Wayland: Failed to connect to display (WAYLAND_DISPLAY is not set, so \"wayland-0\" was tried)"},
    };
    for (const Case& c : cases) {
        if (c.wayland_display) {
            ::setenv("WAYLAND_DISPLAY", c.wayland_display->c_str(), 1);
        } else {
            ::unsetenv("WAYLAND_DISPLAY");
        }
        auto window = Window::open(title, 400, 250);
        ASSERT_FALSE(window) << c.message;
        EXPECT_EQ(window.error().message, c.message);
    }
}

}  // namespace
}  // namespace platform::window
