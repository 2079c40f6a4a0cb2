// The surface bridge for a native window handle of the window-handle
// abstraction: dispatches on the handle's windowing system to the platform
// function of this build. Kinds this build does not accept stop the program.
#pragma once

#include <vulkan/vulkan_core.h>

#include "brindok_window/raw_surface.hpp"
#include "brindok_window/window_handle.hpp"

namespace brindok_window::native_handle {

// Accepted kinds: Xlib, XCB and Wayland on Linux, Win32 on Windows, macOS on
// macOS.
[[nodiscard]] ExtensionPair required_extensions(const NativeHandle& handle);

[[nodiscard]] RawSurfaceResult create_surface_raw(
    const NativeHandle& handle, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
    VkInstance instance, const VkAllocationCallbacks* allocation_callbacks);

}  // namespace brindok_window::native_handle
