// A plain X window to present to, for the layer's swapchain tests; in its own
// file so that Xlib's macros stay out of the tests.
#pragma once

#include "tools/close_window/x11_window.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace gorlet::test::layer {

[[nodiscard]] std::expected<XWindowId, std::string> create_x_window(const X11Connection& connection, uint32_t width,
                                                                    uint32_t height);

}  // namespace gorlet::test::layer
