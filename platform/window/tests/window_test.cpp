#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <variant>

#include "platform/window/tests/pacing.hpp"
#include "platform/window/window.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace platform::window {
namespace {

using namespace std::chrono_literals;
using gorlet::test::X11Connection;
using gorlet::test::XvfbServer;

constexpr std::string_view title = "Gorlet - window test";

// Tests of a real window on a private X server.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
        auto connection = X11Connection::open(xvfb_.display());
        ASSERT_TRUE(connection) << connection.error();
        x11_.emplace(std::move(*connection));
    }

    // Runs updates until the window reports closed, at most `timeout`.
    static bool updates_until_closed(Window& window, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (window.is_open() && std::chrono::steady_clock::now() < deadline) window.update();
        return !window.is_open();
    }

    bool disappears(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (x11_->find_window_now(title)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    XvfbServer xvfb_ = XvfbServer::start();
    std::optional<X11Connection> x11_;
};

TEST(WindowWithoutDisplay, FailsWithTheWindowingSystemsDescription) {
    // No DISPLAY at all, and one naming a server that does not exist.
    for (const char* display : {static_cast<const char*>(nullptr), ":9999"}) {
        if (display == nullptr) {
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("DISPLAY", display, 1);
        }
        auto window = Window::open(title, 1200, 675);
        ASSERT_FALSE(window);
        std::string lower = window.error().message;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("display"), std::string::npos) << window.error().message;
        EXPECT_EQ(fmt::format("{}", window.error()), window.error().message);
    }
}

TEST_F(WindowTest, OpensAViewableTitledWindowWithItsXlibHandle) {
    auto window = Window::open(title, 1200, 675);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_TRUE(window->is_open());

    const NativeHandle handle = window->native_handle();
    ASSERT_TRUE(std::holds_alternative<XlibHandle>(handle));
    const auto& xlib = std::get<XlibHandle>(handle);
    EXPECT_NE(xlib.display, nullptr);

    auto found = x11_->find_window(title, 10s);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, xlib.window);
    auto geometry = x11_->geometry(*found);
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(geometry->width, 1200u);
    EXPECT_EQ(geometry->height, 675u);
}

TEST_F(WindowTest, TheWindowManagersCloseRequestEndsIsOpenAtTheNextUpdate) {
    auto window = Window::open(title, 1200, 675);
    ASSERT_TRUE(window) << window.error().message;
    auto found = x11_->find_window(title, 10s);
    ASSERT_TRUE(found) << found.error();

    window->update();
    EXPECT_TRUE(window->is_open()) << "no request was sent yet";
    auto sent = x11_->send_close_request(*found);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(updates_until_closed(*window, 5s));
    // The request only marks the window; it stays on screen until closed.
    EXPECT_TRUE(x11_->find_window_now(title));
    window->close();
    EXPECT_TRUE(disappears(5s));
}

// A request that is already waiting, for example one sent while the program
// was still bringing up its device, ends `is_open` at the first update.
TEST_F(WindowTest, ACloseRequestWaitingBeforeTheFirstUpdateEndsIsOpenAtIt) {
    auto window = Window::open(title, 1200, 675);
    ASSERT_TRUE(window) << window.error().message;
    auto found = x11_->find_window(title, 10s);
    ASSERT_TRUE(found) << found.error();
    // The server has delivered the request once it has answered a later
    // round trip of the sender.
    auto sent = x11_->send_close_request(*found);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(x11_->geometry(*found));

    EXPECT_TRUE(window->is_open()) << "nothing was processed yet";
    window->update();
    EXPECT_FALSE(window->is_open());
}

TEST_F(WindowTest, CloseMovesAndReopening) {
    auto first = Window::open(title, 320, 200);
    ASSERT_TRUE(first) << first.error().message;
    Window moved = std::move(*first);
    EXPECT_FALSE(first->is_open()) << "a moved-from window owns nothing";
    EXPECT_TRUE(moved.is_open());
    first->close();  // closing the moved-from husk leaves the window alone
    ASSERT_TRUE(x11_->find_window(title, 10s));

    moved.close();
    EXPECT_FALSE(moved.is_open());
    moved.close();
    moved.update();  // still paced, nothing to process
    EXPECT_TRUE(disappears(5s));

    // The windowing system was shut down with the last window and comes back
    // with the next one.
    auto again = Window::open(title, 320, 200);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->is_open());
    EXPECT_TRUE(x11_->find_window(title, 10s));
}

TEST_F(WindowTest, UpdatesArePacedToTheMinimumInterval) { test::expect_updates_paced(title); }

TEST_F(WindowTest, TheFirstUpdateIsPacedFromOpening) {
    auto window = Window::open(title, 320, 200, WindowOptions{.min_update_interval = 200ms});
    ASSERT_TRUE(window) << window.error().message;
    const auto opened = std::chrono::steady_clock::now();
    window->update();
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 150ms);
}

TEST_F(WindowTest, NativeHandleOfAClosedWindowStops) {
    // Forked, so that the child shares the suite's X server instead of
    // starting one of its own that would outlive its stop.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            auto window = Window::open(title, 320, 200);
            if (!window) std::exit(3);
            window->close();
            (void)window->native_handle();
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "native_handle called on a closed window");
}

}  // namespace
}  // namespace platform::window
