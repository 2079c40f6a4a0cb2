// Talking to an X server the way a window manager does: finding a top-level
// window by its title, asking it to close, reading its size and its pixels.
// Shared by the test support library and the gorlet_close_window tool, so it
// depends on Xlib and {fmt} only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace gorlet::test {

// An X window id (Xlib's `Window`).
using XWindowId = unsigned long;

struct WindowGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool viewable = false;
};

// Pixels of a captured window, 3 bytes (R, G, B) per pixel, rows top to bottom.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    [[nodiscard]] std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const;
};

// One client connection to an X server. Move-only; disconnects when it goes.
// X protocol errors (a window that vanished mid-query) come back as errors
// instead of ending the process, as Xlib's default handler would.
class X11Connection {
public:
    // `display_name` like ":3"; empty means the DISPLAY environment variable.
    [[nodiscard]] static std::expected<X11Connection, std::string> open(std::string_view display_name = {});

    X11Connection(X11Connection&& other) noexcept;
    X11Connection& operator=(X11Connection&& other) noexcept;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    ~X11Connection();

    [[nodiscard]] _XDisplay* display() const { return display_; }

    // The viewable window whose title (_NET_WM_NAME, else WM_NAME) is exactly
    // `title`, searched in the whole tree below the root so that windows a
    // window manager reparented are found too. Empty when there is none.
    [[nodiscard]] std::optional<XWindowId> find_window_now(std::string_view title) const;
    // Polls `find_window_now` until the window appears or `timeout` passes.
    [[nodiscard]] std::expected<XWindowId, std::string> find_window(std::string_view title,
                                                                    std::chrono::milliseconds timeout) const;

    // The window manager's close request: a WM_PROTOCOLS client message
    // carrying WM_DELETE_WINDOW. Fails when the window does not take part in
    // that protocol, since then the request would be silently ignored.
    [[nodiscard]] std::expected<void, std::string> send_close_request(XWindowId window) const;

    [[nodiscard]] std::expected<WindowGeometry, std::string> geometry(XWindowId window) const;
    [[nodiscard]] std::expected<RgbImage, std::string> capture(XWindowId window) const;

private:
    explicit X11Connection(_XDisplay* display) : display_(display) {}

    [[nodiscard]] std::optional<std::string> title_of(XWindowId window) const;

    _XDisplay* display_ = nullptr;
};

}  // namespace gorlet::test
