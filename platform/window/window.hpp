// The window shell: one titled native window, its open state, the paced
// per-frame update and the window's native handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

struct GLFWwindow;

namespace platform::window {

// The window's native handles, tagged by windowing system. Pointers are kept
// as `void*`, so that no windowing header reaches the users of the shell.
// The surface bridge has types of its own for the same handles (its shell
// layer turns these into them): the shell is a platform layer and knows
// nothing of the libraries above it.
struct XlibHandle {
    unsigned long window;  // X window id, as wide as the platform's `unsigned long`
    void* display;         // Display*
};
struct XcbHandle {
    std::uint32_t window;  // xcb_window_t
    void* connection;      // xcb_connection_t*
};
struct WaylandHandle {
    void* surface;  // wl_surface*
    void* display;  // wl_display*
};
struct Win32Handle {
    void* hwnd;       // HWND
    void* hinstance;  // HINSTANCE
};
struct MacosHandle {
    void* ns_window;  // NSWindow*
    void* ns_view;    // NSView*
};
using NativeHandle = std::variant<XlibHandle, XcbHandle, WaylandHandle, Win32Handle, MacosHandle>;

struct WindowOptions {
    // The shortest span between the starts of two updates' event processing
    // (and, for the first update, since the window opened).
    std::chrono::nanoseconds min_update_interval = std::chrono::milliseconds(4);
};

// A size in pixels.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowError {
    std::string message;
};

// One window of the shell. Move-only; the window closes when its owner goes
// or when `close` is called. Main thread only. The windowing system is set up
// with the first open window and shut down when the last one closes.
class Window {
public:
    // A window of the windowing system's default kind, without a graphics
    // context of its own (Vulkan renders into it). Fails with the windowing
    // system's description when there is no display or no window.
    [[nodiscard]] static std::expected<Window, WindowError> open(std::string_view title, std::uint32_t width,
                                                   std::uint32_t height, WindowOptions options = {});

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // False once the window manager asked the window to close.
    [[nodiscard]] bool is_open() const;
    // Sleeps until `min_update_interval` has passed since the previous
    // update, then processes pending window events. On Wayland, stops the
    // program when the connection to the compositor is lost.
    void update();
    // Stops the program when the window is closed.
    [[nodiscard]] NativeHandle native_handle() const;
    // The size in pixels of what the window shows: the size it was opened
    // with, times the output's scale where the system scales. A Wayland
    // surface has no size of its own; a swapchain of this size gives it one.
    // Stops the program when the window is closed.
    [[nodiscard]] WindowSize framebuffer_size() const;
    // Destroys the window; afterwards `is_open` is false. Closing twice is fine.
    void close();

private:
    Window(GLFWwindow* window, WindowOptions options);

    GLFWwindow* window_ = nullptr;
    WindowOptions options_;
    std::chrono::steady_clock::time_point last_update_;
};

}  // namespace platform::window

template <>
struct fmt::formatter<platform::window::WindowError> : fmt::formatter<std::string_view> {
    auto format(const platform::window::WindowError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message, ctx);
    }
};
