// Native windows made directly with each windowing system's client
// library, so the bridge is tested on handles that no toolkit prepared.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

struct _XDisplay;
struct xcb_connection_t;
struct wl_display;
struct wl_compositor;
struct wl_surface;

namespace brindok_window::test {

// An unmapped Xlib window of the given size on its own display connection.
class XlibWindow {
public:
    static std::expected<XlibWindow, std::string> open(const std::string& display_name,
                                                       std::uint32_t width, std::uint32_t height);
    XlibWindow(XlibWindow&& other) noexcept;
    XlibWindow& operator=(XlibWindow&&) = delete;
    ~XlibWindow();

    [[nodiscard]] void* display() const { return display_; }
    [[nodiscard]] unsigned long window() const { return window_; }

private:
    XlibWindow() = default;

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

// An unmapped XCB window of the given size on its own connection.
class XcbWindow {
public:
    static std::expected<XcbWindow, std::string> open(const std::string& display_name,
                                                      std::uint32_t width, std::uint32_t height);
    XcbWindow(XcbWindow&& other) noexcept;
    XcbWindow& operator=(XcbWindow&&) = delete;
    ~XcbWindow();

    [[nodiscard]] void* connection() const { return connection_; }
    [[nodiscard]] std::uint32_t window() const { return window_; }

private:
    XcbWindow() = default;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
};

// A bare wl_surface from the compositor behind `socket_path`.
class WaylandSurface {
public:
    static std::expected<WaylandSurface, std::string> create(const std::string& socket_path);
    WaylandSurface(WaylandSurface&& other) noexcept;
    WaylandSurface& operator=(WaylandSurface&&) = delete;
    ~WaylandSurface();

    [[nodiscard]] void* display() const { return display_; }
    [[nodiscard]] void* surface() const { return surface_; }
    // Waits until the compositor has handled every request sent so far and
    // returns the connection's error (0 while it is healthy).
    [[nodiscard]] int roundtrip_error() const;

private:
    WaylandSurface() = default;

    wl_display* display_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_surface* surface_ = nullptr;
};

}  // namespace brindok_window::test
