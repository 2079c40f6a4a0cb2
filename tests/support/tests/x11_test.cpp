/*
 * Tests the private X server and the window tools against real X clients. `ClientWindow` plays the
 * program under test on its own connection, while `X11Connection` finds, measures, captures and
 * closes its window from a second one, as a window manager would. The last test does the same
 * through the command-line tool, and checks its exit codes and messages. Tests on the fixture
 * start a server of their own, so windows of one test are not seen by another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace gorlet::test {
namespace {

using namespace std::chrono_literals;

TEST(XvfbServer, ServesItsOwnDisplayUntilItGoes) {
    // Declared outside the block because the process is looked up after both servers have been
    // destroyed.
    int server_pid = 0;
    {
        XvfbServer first = XvfbServer::start();
        XvfbServer second = XvfbServer::start();
        const std::string display = first.display();
        server_pid = first.pid();
        ASSERT_TRUE(display.starts_with(":")) << display;
        // Both servers are alive at this point, so each must have found a display number of its
        // own.
        EXPECT_NE(second.display(), display);
        auto connection = X11Connection::open(display);
        ASSERT_TRUE(connection) << connection.error();
        EXPECT_EQ(DisplayWidth(connection->display(), 0), 1920);
        EXPECT_EQ(DisplayHeight(connection->display(), 0), 1080);
        EXPECT_EQ(DefaultDepth(connection->display(), 0), 24);
    }
    // The process, not the display number: a test running beside this one
    // may start a server that takes the freed number at once.
    EXPECT_EQ(::kill(server_pid, 0), -1) << "the server outlived its owner";
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH rules out a process
    // that is there but may not be signalled, and also one that has ended but was not reaped.
    EXPECT_EQ(errno, ESRCH);
}

// A plain client window, the way any X program makes one: a solid
// background, a title and, if asked, the WM_DELETE_WINDOW protocol.
class ClientWindow {
public:
    ClientWindow(const std::string& display_name, const char* title, unsigned long background, bool deletable)
        : display_(XOpenDisplay(display_name.c_str())) {
        // A constructor cannot use the fatal assertions of the test library, so it throws, which
        // the library reports as a failure. The destructor does not run then, and there is no
        // connection to close.
        if (display_ == nullptr) throw std::runtime_error("cannot connect the client");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 20, 320, 200, 0, 0, background);
        XStoreName(display_, window_, title);
        wm_delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        // Without this entry the window does not announce that it understands the close request,
        // which is the case that the refusal test needs.
        if (deletable) XSetWMProtocols(display_, window_, &wm_delete_window_, 1);
        XMapWindow(display_, window_);
        // Xlib buffers requests. The sync sends them and waits until the server has handled them,
        // so another connection can find the window once the constructor returns.
        XSync(display_, False);
    }
    // Closing the connection also makes the server destroy the window.
    ~ClientWindow() { XCloseDisplay(display_); }

    [[nodiscard]] XWindowId id() const { return window_; }

    // Whether a WM_DELETE_WINDOW request arrived within `timeout`.
    bool received_close_request(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const Atom wm_protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        while (std::chrono::steady_clock::now() < deadline) {
            // `XNextEvent` blocks on an empty queue, so it is called only while events are
            // pending. That keeps the deadline in force.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // A close request is a client message of type WM_PROTOCOLS whose first data item
                // is the WM_DELETE_WINDOW atom. Other events are dropped, and a request that was
                // found is used up, so a second call needs a new one.
                if (event.type == ClientMessage && event.xclient.message_type == wm_protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    Display* display_;
    Window window_;
    Atom wm_delete_window_;
};

class X11WindowTest : public ::testing::Test {
protected:
    // The test library builds a new fixture for each test. The server also outlives the clients
    // and connections, since those are locals of the test body.
    XvfbServer xvfb_ = XvfbServer::start();
};

TEST_F(X11WindowTest, FindsMeasuresAndCapturesAWindowByTitle) {
    ClientWindow client(xvfb_.display(), "Gorlet - capture", 0xff8000, true);
    auto connection = X11Connection::open(xvfb_.display());
    ASSERT_TRUE(connection) << connection.error();

    auto window = connection->find_window("Gorlet - capture", 10s);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(*window, client.id());
    // The shorter title is a prefix of the real one, so a prefix or substring search would wrongly
    // find the window.
    EXPECT_FALSE(connection->find_window_now("Gorlet - capt")) << "titles match exactly";

    auto geometry = connection->geometry(*window);
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(geometry->width, 320u);
    EXPECT_EQ(geometry->height, 200u);
    EXPECT_TRUE(geometry->viewable);

    auto image = connection->capture(*window);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 320u);
    ASSERT_EQ(image->height, 200u);
    // Three bytes for each pixel without row padding: 320 * 200 * 3 = 192,000.
    ASSERT_EQ(image->pixels.size(), 320u * 200u * 3u);
    // The first pixel, one in the middle and the last. The background 0xff8000 has three different
    // channels, so a swap of red and blue would show.
    for (auto [x, y] : {std::pair{0u, 0u}, {160u, 100u}, {319u, 199u}}) {
        EXPECT_EQ(image->at(x, y), (std::array<std::uint8_t, 3>{0xff, 0x80, 0x00})) << x << "," << y;
    }
}

TEST_F(X11WindowTest, FindingAMissingWindowTimesOut) {
    auto connection = X11Connection::open(xvfb_.display());
    ASSERT_TRUE(connection) << connection.error();
    const auto before = std::chrono::steady_clock::now();
    auto window = connection->find_window("Gorlet - nobody", 300ms);
    ASSERT_FALSE(window);
    // The lower bound shows that the search went on for its whole timeout and did not give up
    // after the first look.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_NE(window.error().find("Gorlet - nobody"), std::string::npos) << window.error();
    // By default Xlib ends the process on a protocol error such as a bad window id, so the
    // connection has to catch the error for this line to be reached.
    EXPECT_FALSE(connection->geometry(0x7ffffff0)) << "an unknown window id is an error, not an exit";
}

TEST_F(X11WindowTest, SendsTheCloseRequestOnlyToWindowsThatTakeIt) {
    ClientWindow deletable(xvfb_.display(), "Gorlet - deletable", 0, true);
    // The two windows differ in the protocol entry, so the refusal below can only come from that
    // and not from a window that is missing.
    ClientWindow stubborn(xvfb_.display(), "Gorlet - stubborn", 0, false);
    auto connection = X11Connection::open(xvfb_.display());
    ASSERT_TRUE(connection) << connection.error();

    auto sent = connection->send_close_request(deletable.id());
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(deletable.received_close_request(5s));

    auto refused = connection->send_close_request(stubborn.id());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("WM_DELETE_WINDOW"), std::string::npos) << refused.error();
}

TEST_F(X11WindowTest, CloseToolSendsTheRequestAndFailsOnMisuse) {
    ClientWindow client(xvfb_.display(), "Gorlet - tool", 0, true);
    const auto tool = build_dir() / "gorlet_close_window";
    const std::vector<EnvVar> env{xvfb_.display_env()};

    // The outer limit of 20 s is longer than the tool's own 5000 ms, so a failed search is
    // reported by the tool and not cut off by a kill.
    auto closed = run_process(
        {.program = tool, .args = {"--title", "Gorlet - tool", "--after-ms", "50", "--timeout-ms", "5000"}, .env = env},
        20s);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(closed->status.success()) << fmt::format("{}", closed->status) << closed->err;
    // The request waits in the client's connection until this call reads it, so the client did not
    // have to poll while the tool ran.
    EXPECT_TRUE(client.received_close_request(5s));

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string_view message;
    };
    // Exit code 1 stands for a well-formed call that failed, and 2 for a command line the tool
    // cannot accept. The first case runs while another window is open, so it also shows that the
    // tool does not settle for any window.
    for (const Case& c : {Case{{"--title", "Gorlet - absent", "--timeout-ms", "200"}, 1, "no viewable window"},
                          Case{{"--after-ms", "5"}, 2, "usage"},
                          Case{{"--title", "x", "--after-ms", "soon"}, 2, "milliseconds"},
                          Case{{"--title"}, 2, "needs a value"},
                          Case{{"--title", "x", "--colour", "red"}, 2, "unknown option"}}) {
        auto result = run_process({.program = tool, .args = c.args, .env = env}, 20s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status.code, c.code) << c.args[0];
        EXPECT_NE(result->err.find(c.message), std::string::npos) << result->err;
    }

    // The display probe answers by its exit status only.
    for (auto [display, code] : {std::pair{xvfb_.display(), 0}, {std::string(":9999"), 1}}) {
        auto result = run_process({.program = tool, .args = {"--check-display"}, .env = {{"DISPLAY", display}}}, 20s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status.code, code) << display << ": " << result->err;
    }
}

}  // namespace
}  // namespace gorlet::test
