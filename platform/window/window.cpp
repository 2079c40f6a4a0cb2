#include "platform/window/window.hpp"

#include <thread>
#include <utility>

#include <GLFW/glfw3.h>

#include "platform/fatal/fatal.hpp"

#if defined(_WIN32)
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>
#elif defined(__APPLE__)
#define GLFW_EXPOSE_NATIVE_COCOA
#include <GLFW/glfw3native.h>
#include <objc/message.h>
#include <objc/runtime.h>
#elif defined(PLATFORM_WINDOW_WAYLAND)
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#include <wayland-client-core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#else
// GLFW's X11 accessors, declared here because glfw3native.h also pulls in the
// XRandR headers, which nothing else needs. `Window` is an XID, an unsigned
// long; the display is Xlib's `struct _XDisplay`.
extern "C" {
unsigned long glfwGetX11Window(GLFWwindow* window);
struct _XDisplay* glfwGetX11Display(void);
}
#include "platform/window/x11_events.hpp"
#endif

namespace platform::window {
namespace {

// GLFW is initialised with the first open window and terminated with the
// last, so a process that never opens a window never touches the display.
// Main thread only, as GLFW itself requires.
int open_windows = 0;

WindowError last_glfw_error(std::string_view what) {
    const char* description = nullptr;
    glfwGetError(&description);
    return WindowError{description != nullptr ? std::string(description) : fmt::format("{} failed", what)};
}

#if defined(PLATFORM_WINDOW_WAYLAND)
// GLFW's "Failed to connect to display" does not say where it looked: the
// compositor's socket is WAYLAND_DISPLAY (in XDG_RUNTIME_DIR), "wayland-0"
// when it is not set.
WindowError with_wayland_display(WindowError error) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name != nullptr && *name != '\0') {
        error.message += fmt::format(" (WAYLAND_DISPLAY is \"{}\")", name);
    } else {
        error.message += " (WAYLAND_DISPLAY is not set, so \"wayland-0\" was tried)";
    }
    return error;
}

// GLFW's poll takes a connection that fails for a close request of every
// window, so a run would end as if its window had been closed; the X11 shell
// stops on a lost connection, and so does this one. A display whose
// connection broke keeps the error; a hang-up that GLFW's flush met (EPIPE,
// which libwayland leaves unrecorded for a later read) shows again in a
// flush of our own, since the unsent requests are still queued.
void stop_if_connection_lost(wl_display* display) {
    int error = wl_display_get_error(display);
    if (error == 0 && wl_display_flush(display) < 0 && errno != EAGAIN) error = errno;
    if (error == 0) return;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    platform::fatal(fmt::format("Could not update window: lost the connection to Wayland compositor {} ({})",
                                name != nullptr && *name != '\0' ? name : "wayland-0", std::strerror(error)));
}
#endif

}  // namespace

std::expected<Window, WindowError> Window::open(std::string_view title, std::uint32_t width, std::uint32_t height,
                                                WindowOptions options) {
    if (open_windows == 0) {
        glfwGetError(nullptr);
        if (glfwInit() != GLFW_TRUE) {
#if defined(PLATFORM_WINDOW_WAYLAND)
            return std::unexpected(with_wayland_display(last_glfw_error("glfwInit")));
#else
            return std::unexpected(last_glfw_error("glfwInit"));
#endif
        }
#if !defined(_WIN32) && !defined(__APPLE__) && !defined(PLATFORM_WINDOW_WAYLAND)
        x11::stop_when_connection_is_lost();
#endif
    }

    // Default window hints, except that Vulkan draws into the window, so no
    // OpenGL context is made for it.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    const std::string title_text(title);
    glfwGetError(nullptr);
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(width), static_cast<int>(height), title_text.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        WindowError error = last_glfw_error("glfwCreateWindow");
        if (open_windows == 0) glfwTerminate();
        return std::unexpected(std::move(error));
    }
    ++open_windows;
    return Window(window, options);
}

Window::Window(GLFWwindow* window, WindowOptions options)
    : window_(window), options_(options), last_update_(std::chrono::steady_clock::now()) {}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), options_(other.options_), last_update_(other.last_update_) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        close();
        window_ = std::exchange(other.window_, nullptr);
        options_ = other.options_;
        last_update_ = other.last_update_;
    }
    return *this;
}

Window::~Window() { close(); }

bool Window::is_open() const { return window_ != nullptr && glfwWindowShouldClose(window_) == GLFW_FALSE; }

void Window::update() {
    std::this_thread::sleep_until(last_update_ + options_.min_update_interval);
    last_update_ = std::chrono::steady_clock::now();
    if (window_ == nullptr) return;
#if !defined(_WIN32) && !defined(__APPLE__) && !defined(PLATFORM_WINDOW_WAYLAND)
    // GLFW's poll reads the connection only when Xlib's queue is empty. The
    // window's creation events stay queued until the first update, so a
    // close request already waiting then would only be seen by the second.
    x11::read_arrived_events(glfwGetX11Display());
#endif
    glfwPollEvents();
#if defined(PLATFORM_WINDOW_WAYLAND)
    stop_if_connection_lost(glfwGetWaylandDisplay());
#endif
}

NativeHandle Window::native_handle() const {
    if (window_ == nullptr) platform::fatal("native_handle called on a closed window");
#if defined(_WIN32)
    return Win32Handle{glfwGetWin32Window(window_), GetModuleHandleW(nullptr)};
#elif defined(__APPLE__)
    id ns_window = glfwGetCocoaWindow(window_);
    id ns_view = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(ns_window, sel_registerName("contentView"));
    return MacosHandle{ns_window, ns_view};
#elif defined(PLATFORM_WINDOW_WAYLAND)
    return WaylandHandle{glfwGetWaylandWindow(window_), glfwGetWaylandDisplay()};
#else
    return XlibHandle{glfwGetX11Window(window_), glfwGetX11Display()};
#endif
}

WindowSize Window::framebuffer_size() const {
    if (window_ == nullptr) platform::fatal("framebuffer_size called on a closed window");
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    return WindowSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

void Window::close() {
    if (window_ == nullptr) return;
    glfwDestroyWindow(std::exchange(window_, nullptr));
    if (--open_windows == 0) glfwTerminate();
}

}  // namespace platform::window
