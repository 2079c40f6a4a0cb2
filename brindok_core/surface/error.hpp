// Errors of surface creation (reported by the window surface bridge) and of
// the per-physical-device surface queries.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::surface::error {

// Creating a surface from a native window.
BRINDOK_ERROR_ENUM(SurfaceError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_NATIVE_WINDOW_IN_USE_KHR));

// Asking whether a queue family can present to a surface.
BRINDOK_ERROR_ENUM(SurfaceSupportError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_SURFACE_LOST_KHR),
                   (QueueFamilyIndexOutOfBounds,
                    "Queue family index is greater or equal to the number of queue families "
                    "for given physical device"));

// Capabilities, formats and present modes.
BRINDOK_ERROR_ENUM(SurfaceQueryError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_SURFACE_LOST_KHR));

}  // namespace brindok_core::surface::error
