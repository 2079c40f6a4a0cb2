/*
 * Turns native window handles into raw VkSurfaceKHR handles, one function per windowing system.
 * The from_raw functions share a pattern: fill the platform's create-info structure, then pass it
 * with the entry point's name to the create_surface template, which looks the function up, calls
 * it and turns its VkResult into the expected. A macOS build adds a step on either side, attaching
 * a Metal layer to the window before and dropping its own reference to it after. No state is kept
 * between calls.
 */
#include "brindok_window/raw_surface.hpp"

#include <string_view>

#include "platform/fatal/fatal.hpp"

// The create-info structures come from the Vulkan platform headers wherever
// those can be included; the Xlib, XCB and Win32 ones need their platform's
// own headers, so builds without them use layouts mirrored field by field.
#include <vulkan/vulkan_android.h>
#include <vulkan/vulkan_ios.h>
#include <vulkan/vulkan_macos.h>
#include <vulkan/vulkan_wayland.h>

#if defined(__linux__)
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
#include <xcb/xcb.h>
#include <vulkan/vulkan_xcb.h>
// Tells the alias block below that the real Xlib and XCB structures are available, so that
// includes and types switch together.
#define BRINDOK_WINDOW_HAS_X11_HEADERS 1
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ headers define it already
#define NOMINMAX
#endif
#include <windows.h>
#include <vulkan/vulkan_win32.h>
#endif

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace brindok_window {
namespace {

#if defined(BRINDOK_WINDOW_HAS_X11_HEADERS)
using XlibCreateInfo = VkXlibSurfaceCreateInfoKHR;
using XcbCreateInfo = VkXcbSurfaceCreateInfoKHR;
using XlibDisplay = Display*;
using XcbConnection = xcb_connection_t*;
#else
// Vulkan reads this through a pointer, so field order and types have to match
// VkXlibSurfaceCreateInfoKHR. The names matter as well: from_raw_xlib initialises either type by
// the same field names.
struct XlibCreateInfo {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* dpy;
    unsigned long window;
};
// The window is 32 bits wide here, as xcb_window_t is, and not unsigned long as in the Xlib
// structure.
struct XcbCreateInfo {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* connection;
    std::uint32_t window;
};
using XlibDisplay = void*;
using XcbConnection = void*;
#endif

#if defined(_WIN32)
using Win32CreateInfo = VkWin32SurfaceCreateInfoKHR;
using Win32Instance = HINSTANCE;
using Win32Window = HWND;
#else
// HINSTANCE and HWND are pointer-sized handles, so void* keeps the layout; the instance comes
// before the window.
struct Win32CreateInfo {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* hinstance;
    void* hwnd;
};
using Win32Instance = void*;
using Win32Window = void*;
#endif

// Steps 2 to 4 of every platform: look the entry point up afresh (the
// instance decides which ones exist), call it, pass its result through.
template <class CreateInfo>
RawSurfaceResult create_surface(const CreateInfo& create_info, const char* entry_point,
                                std::string_view missing_message,
                                PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                VkInstance instance,
                                const VkAllocationCallbacks* allocation_callbacks) {
    using Create = VkResult(VKAPI_PTR*)(VkInstance, const CreateInfo*, const VkAllocationCallbacks*,
                                        VkSurfaceKHR*);
    // The loader returns a generic function pointer. The cast takes its signature from CreateInfo,
    // and nothing checks that entry_point names the function for that structure, so the caller has
    // to pair them.
    const auto create = reinterpret_cast<Create>(get_instance_proc_addr(instance, entry_point));
    if (create == nullptr) {
        platform::fatal(missing_message);
    }
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult result = create(instance, &create_info, allocation_callbacks, &surface);
    // Any other code, even a positive one, counts as failure, and the handle is then not returned.
    if (result != VK_SUCCESS) {
        return std::unexpected(result);
    }
    return surface;
}

#if defined(__APPLE__)
// Cocoa messages go through objc_msgSend cast to the method's own signature.
template <class Result = void, class... Args>
Result send(id receiver, const char* selector, Args... args) {
    using Method = Result (*)(id, SEL, Args...);
    // objc_msgSend must be called with the method's real signature, or arguments may be passed the
    // wrong way. Method is deduced from the arguments as given, so their C++ types count: the mask
    // goes as 0u and the flags as BOOL for this reason.
    return reinterpret_cast<Method>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

// Makes the window's content view layer-backed by a new CAMetalLayer and
// returns that layer, still owned by the caller (+1 from `new`).
id attach_metal_layer(void* ns_window) {
    const id view = send<id>(static_cast<id>(ns_window), "contentView");
    const id layer = send<id>(reinterpret_cast<id>(objc_getClass("CAMetalLayer")), "new");
    send(layer, "setEdgeAntialiasingMask:", 0u);
    send(layer, "setPresentsWithTransaction:", static_cast<BOOL>(NO));
    send(layer, "removeAllAnimations");
    send(layer, "setContentsScale:", send<double>(view, "backingScaleFactor"));
    // The layer goes in before setWantsLayer:, which makes the view host this one; in the other
    // order AppKit would first create a backing layer of its own. setLayer: also retains the
    // layer, which lets the caller release its reference later.
    send(view, "setLayer:", layer);
    send(view, "setWantsLayer:", static_cast<BOOL>(YES));
    return layer;
}
#endif

}  // namespace

RawSurfaceResult from_raw_xlib(unsigned long window, void* display,
                               PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                               const VkAllocationCallbacks* allocation_callbacks) {
    // The window comes first in the parameters but the display first in the structure; designated
    // initialisers must follow the structure's order.
    const XlibCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .dpy = static_cast<XlibDisplay>(display),
        .window = window,
    };
    return create_surface(create_info, "vkCreateXlibSurfaceKHR",
                          "Unable to load create_xlib_surface_khr", get_instance_proc_addr, instance,
                          allocation_callbacks);
}

RawSurfaceResult from_raw_xcb(std::uint32_t window, void* connection,
                              PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                              const VkAllocationCallbacks* allocation_callbacks) {
    const XcbCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .connection = static_cast<XcbConnection>(connection),
        .window = window,
    };
    return create_surface(create_info, "vkCreateXcbSurfaceKHR",
                          "Unable to load create_xcb_surface_khr", get_instance_proc_addr, instance,
                          allocation_callbacks);
}

RawSurfaceResult from_raw_wayland(void* surface, void* display,
                                  PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                  VkInstance instance,
                                  const VkAllocationCallbacks* allocation_callbacks) {
    // The Vulkan Wayland header names wl_display and wl_surface without defining them, which is
    // enough for these casts, so no Wayland header is needed.
    const VkWaylandSurfaceCreateInfoKHR create_info{
        .sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .display = static_cast<wl_display*>(display),
        .surface = static_cast<wl_surface*>(surface),
    };
    return create_surface(create_info, "vkCreateWaylandSurfaceKHR",
                          "Unable to load create_wayland_surface_khr", get_instance_proc_addr,
                          instance, allocation_callbacks);
}

RawSurfaceResult from_raw_win32(void* hwnd, void* hinstance,
                                PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                VkInstance instance,
                                const VkAllocationCallbacks* allocation_callbacks) {
    // Without the Windows headers this fills the mirrored structure, which has the same field
    // names and order.
    const Win32CreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .hinstance = static_cast<Win32Instance>(hinstance),
        .hwnd = static_cast<Win32Window>(hwnd),
    };
    return create_surface(create_info, "vkCreateWin32SurfaceKHR",
                          "Unable to load create_win32_surface_khr", get_instance_proc_addr,
                          instance, allocation_callbacks);
}

RawSurfaceResult from_raw_macos([[maybe_unused]] void* ns_window, [[maybe_unused]] void* ns_view,
                                PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                VkInstance instance,
                                const VkAllocationCallbacks* allocation_callbacks) {
#if defined(__APPLE__)
    // Puts a new layer on the content view with each call, so a second surface for the same window
    // replaces the layer of the first. As it changes an AppKit view, it belongs on the main
    // thread.
    const id layer = attach_metal_layer(ns_window);
    const void* view = layer;
#else
    const void* view = ns_view;
#endif
    // The extension accepts either a CAMetalLayer or an NSView as pView, so both branches above
    // fit the same field.
    const VkMacOSSurfaceCreateInfoMVK create_info{
        .sType = VK_STRUCTURE_TYPE_MACOS_SURFACE_CREATE_INFO_MVK,
        .pNext = nullptr,
        .flags = 0,
        .pView = view,
    };
    // Kept in a local so that the layer can be released between creation and return, on success
    // and failure alike.
    RawSurfaceResult result =
        create_surface(create_info, "vkCreateMacOSSurfaceMVK",
                       "Unable to load create_mac_os_surface_mvk", get_instance_proc_addr, instance,
                       allocation_callbacks);
#if defined(__APPLE__)
    // The view holds the layer from here on, whether or not Vulkan took it.
    send(layer, "release");
#endif
    return result;
}

RawSurfaceResult from_raw_ios([[maybe_unused]] void* ui_window, void* ui_view,
                              PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                              const VkAllocationCallbacks* allocation_callbacks) {
    // No layer is attached here: a UIView passed in must already be backed by a CAMetalLayer, as
    // the extension demands.
    const VkIOSSurfaceCreateInfoMVK create_info{
        .sType = VK_STRUCTURE_TYPE_IOS_SURFACE_CREATE_INFO_MVK,
        .pNext = nullptr,
        .flags = 0,
        .pView = ui_view,
    };
    return create_surface(create_info, "vkCreateIOSSurfaceMVK",
                          "Unable to load create_ios_surface_mvk", get_instance_proc_addr, instance,
                          allocation_callbacks);
}

RawSurfaceResult from_raw_android(void* native_window,
                                  PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                  VkInstance instance,
                                  const VkAllocationCallbacks* allocation_callbacks) {
    // The Vulkan Android header declares ANativeWindow without defining it, so the cast compiles
    // on other platforms too.
    const VkAndroidSurfaceCreateInfoKHR create_info{
        .sType = VK_STRUCTURE_TYPE_ANDROID_SURFACE_CREATE_INFO_KHR,
        .pNext = nullptr,
        .flags = 0,
        .window = static_cast<ANativeWindow*>(native_window),
    };
    return create_surface(create_info, "vkCreateAndroidSurfaceKHR",
                          "Unable to load create_android_surface_khr", get_instance_proc_addr,
                          instance, allocation_callbacks);
}

}  // namespace brindok_window
