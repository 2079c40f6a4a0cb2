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

}  // namespace

std::expected<Window, WindowError> Window::open(std::string_view title, std::uint32_t width, std::uint32_t height,
                                                WindowOptions options) {
    if (open_windows == 0) {
        glfwGetError(nullptr);
        if (glfwInit() != GLFW_TRUE) return std::unexpected(last_glfw_error("glfwInit"));
#if !defined(_WIN32) && !defined(__APPLE__)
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
#if !defined(_WIN32) && !defined(__APPLE__)
    // GLFW's poll reads the connection only when Xlib's queue is empty. The
    // window's creation events stay queued until the first update, so a
    // close request already waiting then would only be seen by the second.
    x11::read_arrived_events(glfwGetX11Display());
#endif
    glfwPollEvents();
}

NativeHandle Window::native_handle() const {
    if (window_ == nullptr) platform::fatal("native_handle called on a closed window");
#if defined(_WIN32)
    return Win32Handle{glfwGetWin32Window(window_), GetModuleHandleW(nullptr)};
#elif defined(__APPLE__)
    id ns_window = glfwGetCocoaWindow(window_);
    id ns_view = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(ns_window, sel_registerName("contentView"));
    return MacosHandle{ns_window, ns_view};
#else
    return XlibHandle{glfwGetX11Window(window_), glfwGetX11Display()};
#endif
}

void Window::close() {
    if (window_ == nullptr) return;
    glfwDestroyWindow(std::exchange(window_, nullptr));
    if (--open_windows == 0) glfwTerminate();
}

}  // namespace platform::window
