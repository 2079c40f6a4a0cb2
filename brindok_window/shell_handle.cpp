/*
 * Turns the handle variant of the window shell into the bridge's `NativeHandle` by visiting the
 * alternative the window holds.
 */
#include "brindok_window/shell_handle.hpp"

#include <variant>

namespace brindok_window::shell {

NativeHandle window_handle(const platform::window::Window& window) {
    // `std::visit` does not compile while a handle kind lacks an overload here. Fields are filled
    // by position, so their order matters: for Xlib the window first, then the display.
    struct ToBridge {
        NativeHandle operator()(const platform::window::XlibHandle& h) const { return XlibHandle{h.window, h.display}; }
        NativeHandle operator()(const platform::window::XcbHandle& h) const { return XcbHandle{h.window, h.connection}; }
        NativeHandle operator()(const platform::window::WaylandHandle& h) const {
            return WaylandHandle{h.surface, h.display};
        }
        NativeHandle operator()(const platform::window::Win32Handle& h) const { return Win32Handle{h.hwnd, h.hinstance}; }
        NativeHandle operator()(const platform::window::MacosHandle& h) const {
            return MacosHandle{h.ns_window, h.ns_view};
        }
    };
    return std::visit(ToBridge{}, window.native_handle());
}

}  // namespace brindok_window::shell
