// The platform layer of the surface bridge: for every windowing system, the
// instance extensions its windows need and the creation of a raw
// VkSurfaceKHR from that system's native handles. All of them exist in every
// build; native pointers are plain `void*` so no platform header is needed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include <vulkan/vulkan_core.h>

namespace brindok_window {

// Static extension names: "VK_KHR_surface" first, then the platform's own
// surface extension.
using ExtensionPair = std::array<const char*, 2>;

// The new surface, or the code the create entry point returned.
using RawSurfaceResult = std::expected<VkSurfaceKHR, VkResult>;

[[nodiscard]] constexpr ExtensionPair required_extensions_xlib() {
    return {"VK_KHR_surface", "VK_KHR_xlib_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_xcb() {
    return {"VK_KHR_surface", "VK_KHR_xcb_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_wayland() {
    return {"VK_KHR_surface", "VK_KHR_wayland_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_win32() {
    return {"VK_KHR_surface", "VK_KHR_win32_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_macos() {
    return {"VK_KHR_surface", "VK_MVK_macos_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_ios() {
    return {"VK_KHR_surface", "VK_MVK_ios_surface"};
}
[[nodiscard]] constexpr ExtensionPair required_extensions_android() {
    return {"VK_KHR_surface", "VK_KHR_android_surface"};
}

// Each `from_raw_…` looks its create entry point up through
// `get_instance_proc_addr` on every call and stops the program when the
// instance does not provide it (its platform extension was not enabled).
// `allocation_callbacks` may be null and goes to Vulkan unchanged.

// `window` is the X window id, `display` the Display*.
[[nodiscard]] RawSurfaceResult from_raw_xlib(unsigned long window, void* display,
                                             PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                             VkInstance instance,
                                             const VkAllocationCallbacks* allocation_callbacks);

// `window` is the xcb_window_t, `connection` the xcb_connection_t*.
[[nodiscard]] RawSurfaceResult from_raw_xcb(std::uint32_t window, void* connection,
                                            PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                            VkInstance instance,
                                            const VkAllocationCallbacks* allocation_callbacks);

// `surface` is the wl_surface*, `display` the wl_display*.
[[nodiscard]] RawSurfaceResult from_raw_wayland(void* surface, void* display,
                                                PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                VkInstance instance,
                                                const VkAllocationCallbacks* allocation_callbacks);

// `hwnd` is the HWND, `hinstance` the HINSTANCE of the window's module.
[[nodiscard]] RawSurfaceResult from_raw_win32(void* hwnd, void* hinstance,
                                              PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                              VkInstance instance,
                                              const VkAllocationCallbacks* allocation_callbacks);

// `ns_window` is the NSWindow*, `ns_view` an NSView*. On macOS the window's
// content view is made layer-backed by a new CAMetalLayer, which becomes the
// surface's view, and `ns_view` is not used; elsewhere `ns_view` is passed
// as the view and `ns_window` is not used.
[[nodiscard]] RawSurfaceResult from_raw_macos(void* ns_window, void* ns_view,
                                              PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                              VkInstance instance,
                                              const VkAllocationCallbacks* allocation_callbacks);

// `ui_view` is the UIView* of the surface; `ui_window` is not used.
[[nodiscard]] RawSurfaceResult from_raw_ios(void* ui_window, void* ui_view,
                                            PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                            VkInstance instance,
                                            const VkAllocationCallbacks* allocation_callbacks);

// `native_window` is the ANativeWindow*.
[[nodiscard]] RawSurfaceResult from_raw_android(void* native_window,
                                                PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                VkInstance instance,
                                                const VkAllocationCallbacks* allocation_callbacks);

}  // namespace brindok_window
