// Apart from window.cpp, whose `Window` class would meet Xlib's `Window`.
#include "platform/window/x11_events.hpp"

#include <X11/Xlib.h>

namespace platform::window::x11 {
namespace {

Bool take_none(Display*, XEvent*, XPointer) { return False; }

}  // namespace

void read_arrived_events(_XDisplay* display) {
    // Unlike XPending, which returns at once while its queue holds anything,
    // a search of the queue that finds nothing reads the connection first.
    XEvent unused;
    XCheckIfEvent(display, &unused, take_none, nullptr);
}

}  // namespace platform::window::x11
