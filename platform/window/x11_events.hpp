// The shell's direct uses of Xlib, apart from GLFW: reading the X
// connection before each event poll, and the stop when the connection is
// lost. Linux only.
#pragma once

struct _XDisplay;

namespace platform::window::x11 {

// Moves every event that has reached the connection into Xlib's queue, however
// many are queued already; removes none, so the poll that follows handles
// them all.
void read_arrived_events(_XDisplay* display);

// From now on a lost connection to the X server (the server ended, the
// socket closed) stops the program through the one fatal stop, with
// "Could not update window: lost the connection to X server <display>",
// instead of Xlib's own message and exit, which bypass the stop hook.
void stop_when_connection_is_lost();

}  // namespace platform::window::x11
