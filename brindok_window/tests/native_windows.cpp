/*
 * Opens a window or surface through Xlib, XCB or libwayland, to give the bridge tests raw handles.
 * Each factory fills a local object step by step and returns early on failure; the local's
 * destructor then releases what was acquired so far, which is why the destructors test the fields
 * first. On success the object is moved into the result, and the factory has by then waited for
 * the server to process its creation request.
 */
#include "brindok_window/tests/native_windows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <X11/Xlib.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

namespace brindok_window::test {

std::expected<XlibWindow, std::string> XlibWindow::open(const std::string& display_name,
                                                        std::uint32_t width,
                                                        std::uint32_t height) {
    XlibWindow result;
    result.display_ = XOpenDisplay(display_name.c_str());
    if (result.display_ == nullptr) {
        return std::unexpected("XOpenDisplay failed for " + display_name);
    }
    Display* display = result.display_;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    result.window_ = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                                   &attributes);
    // The driver asks the server about the window on its own connection.
    XSync(display, False);
    return result;
}

// Clearing the source matters: `open` moves its local into the result, and the local's destructor
// would otherwise close the connection the new object uses.
XlibWindow::XlibWindow(XlibWindow&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), window_(std::exchange(other.window_, 0)) {}

XlibWindow::~XlibWindow() {
    if (display_ != nullptr) {
        if (window_ != 0) {
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    }
}

std::expected<XcbWindow, std::string> XcbWindow::open(const std::string& display_name,
                                                      std::uint32_t width, std::uint32_t height) {
    XcbWindow result;
    int screen_number = 0;
    result.connection_ = xcb_connect(display_name.c_str(), &screen_number);
    // `xcb_connect` returns an object even when it fails, so the error has to be asked for, and
    // the destructor still has to disconnect.
    if (xcb_connection_has_error(result.connection_) != 0) {
        return std::unexpected("xcb_connect failed for " + display_name);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result.connection_));
    // The screen number comes from the display name: for ":5.1" it is 1, so the iterator moves one
    // step on from screen 0.
    for (int i = 0; i < screen_number; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_screen_t* screen = screens.data;
    result.window_ = xcb_generate_id(result.connection_);
    const std::uint32_t values[] = {screen->black_pixel};
    // The sizes are cut to 16 bits here, so callers must keep them at 65535 or less.
    const xcb_void_cookie_t created = xcb_create_window_checked(
        result.connection_, XCB_COPY_FROM_PARENT, result.window_, screen->root, 0, 0,
        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // Waits for the server's answer, and so also does the job that `XSync` does for the Xlib
    // window. A returned error is the caller's to free, so its code is read first.
    if (xcb_generic_error_t* error = xcb_request_check(result.connection_, created)) {
        const int code = error->error_code;
        std::free(error);
        return std::unexpected("xcb_create_window failed with error " + std::to_string(code));
    }
    return result;
}

XcbWindow::XcbWindow(XcbWindow&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      window_(std::exchange(other.window_, 0)) {}

XcbWindow::~XcbWindow() {
    if (connection_ != nullptr) {
        if (window_ != 0) {
            xcb_destroy_window(connection_, window_);
        }
        xcb_disconnect(connection_);
    }
}

namespace {

// Runs for each global the compositor announces. `data` is the address of `compositor_` in the
// object being created. The lower version is bound: an offer of 6 gives 4, an offer of 3 gives 3.
void bind_compositor(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        *static_cast<wl_compositor**>(data) = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    }
}

// libwayland needs a handler for each event it delivers, even one of no interest here.
void ignore_removal(void*, wl_registry*, std::uint32_t) {}

// Has static storage because libwayland keeps the pointer and does not copy the table.
constexpr wl_registry_listener registry_listener{
    .global = bind_compositor,
    .global_remove = ignore_removal,
};

}  // namespace

std::expected<WaylandSurface, std::string> WaylandSurface::create(const std::string& socket_path) {
    WaylandSurface result;
    result.display_ = wl_display_connect(socket_path.c_str());
    if (result.display_ == nullptr) {
        return std::unexpected("wl_display_connect failed for " + socket_path);
    }
    wl_registry* registry = wl_display_get_registry(result.display_);
    wl_registry_add_listener(registry, &registry_listener, &result.compositor_);
    // Returns after the initial globals have been delivered, so a null `compositor_` below means
    // that none was offered. The listener writes into `result` itself, so the registry has to go
    // before `result` is moved.
    wl_display_roundtrip(result.display_);
    wl_registry_destroy(registry);
    if (result.compositor_ == nullptr) {
        return std::unexpected(std::string("the compositor offers no wl_compositor"));
    }
    result.surface_ = wl_compositor_create_surface(result.compositor_);
    wl_display_roundtrip(result.display_);
    return result;
}

int WaylandSurface::roundtrip_error() const {
    wl_display_roundtrip(display_);
    return wl_display_get_error(display_);
}

WaylandSurface::WaylandSurface(WaylandSurface&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      compositor_(std::exchange(other.compositor_, nullptr)),
      surface_(std::exchange(other.surface_, nullptr)) {}

WaylandSurface::~WaylandSurface() {
    // The proxies belong to the display connection and cannot be used once it closes, so the
    // connection goes last.
    if (surface_ != nullptr) {
        wl_surface_destroy(surface_);
    }
    if (compositor_ != nullptr) {
        wl_compositor_destroy(compositor_);
    }
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
    }
}

}  // namespace brindok_window::test
