// The shell's one direct use of Xlib, apart from GLFW: reading the X
// connection before each event poll. Linux only.
#pragma once

struct _XDisplay;

namespace platform::window::x11 {

// Moves every event that has reached the connection into Xlib's queue, however
// many are queued already; removes none, so the poll that follows handles
// them all.
void read_arrived_events(_XDisplay* display);

}  // namespace platform::window::x11
