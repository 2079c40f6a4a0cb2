// Apart from window.cpp, whose `Window` class would meet Xlib's `Window`.
#include "platform/window/x11_events.hpp"

#include <fmt/format.h>
#include <X11/Xlib.h>

#include "platform/fatal/fatal.hpp"

namespace platform::window::x11 {
namespace {

Bool take_none(Display*, XEvent*, XPointer) { return False; }

// Xlib ends the process if this returns; the stop never does.
int stop_on_lost_connection(Display* display) {
    platform::fatal(fmt::format("Could not update window: lost the connection to X server {}",
                                DisplayString(display)));
}

}  // namespace

void read_arrived_events(_XDisplay* display) {
    // Unlike XPending, which returns at once while its queue holds anything,
    // a search of the queue that finds nothing reads the connection first.
    XEvent unused;
    XCheckIfEvent(display, &unused, take_none, nullptr);
}

void stop_when_connection_is_lost() { XSetIOErrorHandler(stop_on_lost_connection); }

}  // namespace platform::window::x11
