// gorlet_close_window: asks a window, found by its title, to close, as a
// window manager does when the user clicks its close button. Used to end a
// benchmark run on a display without a user (for example under Xvfb).
//
//   gorlet_close_window --title TITLE [--after-ms N] [--timeout-ms N]
//   gorlet_close_window --check-display
//
// Waits N ms (default 0) first, then up to the time-out (default 10000 ms)
// for the window to appear on $DISPLAY. Exits 0 once the request is sent.
// --check-display only says, by its exit status, whether $DISPLAY accepts a
// connection (scripts use it to decide whether they need an Xvfb).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "tools/close_window/x11_window.hpp"

namespace {

struct Arguments {
    bool check_display = false;
    std::string title;
    std::chrono::milliseconds after{0};
    std::chrono::milliseconds timeout{10'000};
};

std::optional<std::chrono::milliseconds> parse_ms(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    bool has_title = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--check-display") {
            arguments.check_display = true;
            continue;
        }
        if (i + 1 >= argc) {
            fmt::print(stderr, "gorlet_close_window: {} needs a value\n", flag);
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (flag == "--title") {
            arguments.title = value;
            has_title = true;
        } else if (flag == "--after-ms" || flag == "--timeout-ms") {
            auto ms = parse_ms(value);
            if (!ms) {
                fmt::print(stderr, "gorlet_close_window: {} takes a count of milliseconds, not \"{}\"\n", flag,
                           value);
                return std::nullopt;
            }
            (flag == "--after-ms" ? arguments.after : arguments.timeout) = *ms;
        } else {
            fmt::print(stderr, "gorlet_close_window: unknown option {}\n", flag);
            return std::nullopt;
        }
    }
    if (!has_title && !arguments.check_display) {
        fmt::print(stderr,
                   "usage: gorlet_close_window --title TITLE [--after-ms N] [--timeout-ms N]\n"
                   "       gorlet_close_window --check-display\n");
        return std::nullopt;
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parse_arguments(argc, argv);
    if (!arguments) return 2;

    auto connection = gorlet::test::X11Connection::open();
    if (!connection) {
        fmt::print(stderr, "gorlet_close_window: {}\n", connection.error());
        return 1;
    }
    if (arguments->check_display) return 0;
    std::this_thread::sleep_for(arguments->after);
    auto window = connection->find_window(arguments->title, arguments->timeout);
    if (!window) {
        fmt::print(stderr, "gorlet_close_window: {}\n", window.error());
        return 1;
    }
    if (auto sent = connection->send_close_request(*window); !sent) {
        fmt::print(stderr, "gorlet_close_window: {}\n", sent.error());
        return 1;
    }
    return 0;
}
