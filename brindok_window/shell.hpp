// The surface bridge for a window of the window shell: asks the shell for
// the window's native handle and continues as the native-handle layer.
#pragma once

#include <vulkan/vulkan_core.h>

#include "brindok_window/raw_surface.hpp"
#include "platform/window/window.hpp"

namespace brindok_window::shell {

[[nodiscard]] ExtensionPair required_extensions(const platform::window::Window& window);

[[nodiscard]] RawSurfaceResult create_surface_raw(const platform::window::Window& window,
                                                  PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                  VkInstance instance,
                                                  const VkAllocationCallbacks* allocation_callbacks);

}  // namespace brindok_window::shell
