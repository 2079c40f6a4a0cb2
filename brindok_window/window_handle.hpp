// Native handles of a window, tagged by windowing system: what the
// native-handle layer takes. Pointers are kept as `void*` so that no
// platform header reaches the users of the bridge.
#pragma once

#include <cstdint>
#include <variant>

namespace brindok_window {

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

}  // namespace brindok_window
