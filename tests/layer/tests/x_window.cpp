#include "tests/layer/tests/x_window.hpp"

#include <X11/Xlib.h>

namespace gorlet::test::layer {

std::expected<XWindowId, std::string> create_x_window(const X11Connection& connection, uint32_t width, uint32_t height) {
    Display* display = connection.display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    if (window == 0) return std::unexpected(std::string("XCreateSimpleWindow failed"));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

}  // namespace gorlet::test::layer
