// Vulkan declarations for the test layer, with the window-system commands it
// forwards. The window-system types are declared here instead of pulling in
// Xlib, XCB and Wayland headers (and their macros) for a few opaque names.
#pragma once

#include <cstdint>

#include <vulkan/vulkan_core.h>

struct _XDisplay;
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
typedef struct xcb_connection_t xcb_connection_t;
typedef uint32_t xcb_window_t;
typedef uint32_t xcb_visualid_t;
struct wl_display;
struct wl_surface;

#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_xlib.h>

#include <vulkan/vk_layer.h>
