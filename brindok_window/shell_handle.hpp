// The native handle of a window of the project's window shell, as the
// native-handle layer takes it. Apart from the shell's surface functions, so
// that programs using no wrapper object (skarv, vkhpp) reach it without
// linking the wrapper library.
#pragma once

#include "brindok_window/window_handle.hpp"
#include "platform/window/window.hpp"

namespace brindok_window::shell {

[[nodiscard]] NativeHandle window_handle(const platform::window::Window& window);

}  // namespace brindok_window::shell
