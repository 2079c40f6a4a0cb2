// The surface bridge for a window of the window shell: asks the shell for
// the window's native handle and continues as the native-handle layer. Part
// of the project's own build only (target brindok_window_shell), since the
// shell is; other projects use the native-handle layer with their windows.
#pragma once

#include <vulkan/vulkan_core.h>

#include "brindok_core/instance/instance.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_window/create_surface.hpp"
#include "brindok_window/raw_surface.hpp"
#include "brindok_window/shell_handle.hpp"
#include "brindok_window/window_handle.hpp"
#include "platform/window/window.hpp"

namespace brindok_window::shell {

[[nodiscard]] ExtensionPair required_extensions(const platform::window::Window& window);

[[nodiscard]] RawSurfaceResult create_surface_raw(const platform::window::Window& window,
                                                  PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                  VkInstance instance,
                                                  const VkAllocationCallbacks* allocation_callbacks);

// As `native_handle::create_surface`, for the window's native handle.
[[nodiscard]] SurfaceResult create_surface(
    brindok_core::util::Shared<brindok_core::instance::Instance> instance,
    const platform::window::Window& window);

}  // namespace brindok_window::shell
