// Errors of surface creation (reported by the window surface bridge) and of
// the per-physical-device surface queries.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::surface::error {

// Creating a surface from a native window.
BRINDOK_ERROR_ENUM(SurfaceError, BRINDOK_ERROR_CODES_OF(vkCreateXlibSurfaceKHR, vkCreateXcbSurfaceKHR, vkCreateWaylandSurfaceKHR,
                                             vkCreateWin32SurfaceKHR, vkCreateMacOSSurfaceMVK, vkCreateIOSSurfaceMVK,
                                             vkCreateAndroidSurfaceKHR));

// Asking whether a queue family can present to a surface.
BRINDOK_ERROR_ENUM(SurfaceSupportError, BRINDOK_ERROR_CODES_OF(vkGetPhysicalDeviceSurfaceSupportKHR),
                   (QueueFamilyIndexOutOfBounds,
                    "Queue family index is greater or equal to the number of queue families "
                    "for given physical device"));

// Capabilities, formats and present modes.
BRINDOK_ERROR_ENUM(SurfaceQueryError, BRINDOK_ERROR_CODES_OF(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, vkGetPhysicalDeviceSurfaceFormatsKHR,
                                             vkGetPhysicalDeviceSurfacePresentModesKHR));

}  // namespace brindok_core::surface::error
