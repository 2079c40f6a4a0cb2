/*
 * Picks the platform function that fits the kind of window held in a NativeHandle variant. Both
 * entry points visit the variant with a set of lambdas chosen by the preprocessor and forward to
 * the functions of raw_surface; a kind without a lambda of its own ends the program.
 */
#include "brindok_window/native_handle.hpp"

#include <variant>

#include "platform/fatal/fatal.hpp"

namespace brindok_window::native_handle {
namespace {

// Merges the lambdas into one callable whose call operators form a single overload set, as
// std::visit needs. It is an aggregate, so the lambdas initialise the bases directly and no
// constructor is needed.
template <class... Functions>
struct Overloaded : Functions... {
    using Functions::operator()...;
};

// Being noreturn lets the generic lambdas declare a result type and yet return nothing.
[[noreturn]] void not_implemented() {
    platform::fatal("not implemented: Not implemented for this platform");
}

}  // namespace

// Each visit lists the kinds of this build; the generic case catches the rest.

ExtensionPair required_extensions(const NativeHandle& handle) {
    // A lambda for the exact type beats the generic one, as a non-template wins over an equally
    // good template: on Linux an XlibHandle takes the first, a Win32Handle the last. The last
    // spells out its return type because std::visit needs the same type from every lambda, and
    // void would be deduced otherwise.
    return std::visit(Overloaded{
#if defined(__linux__)
                          [](const XlibHandle&) { return required_extensions_xlib(); },
                          [](const XcbHandle&) { return required_extensions_xcb(); },
                          [](const WaylandHandle&) { return required_extensions_wayland(); },
#elif defined(_WIN32)
                          [](const Win32Handle&) { return required_extensions_win32(); },
#elif defined(__APPLE__)
                          [](const MacosHandle&) { return required_extensions_macos(); },
#endif
                          [](const auto&) -> ExtensionPair { not_implemented(); },
                      },
                      handle);
}

// The Vulkan arguments go unused in a build that accepts no kind at all.
RawSurfaceResult create_surface_raw(
    const NativeHandle& handle,
    [[maybe_unused]] PFN_vkGetInstanceProcAddr get_instance_proc_addr,
    [[maybe_unused]] VkInstance instance,
    [[maybe_unused]] const VkAllocationCallbacks* allocation_callbacks) {
    // The lambdas can capture by reference because the visit finishes before this function
    // returns.
    return std::visit(
        Overloaded{
#if defined(__linux__)
            [&](const XlibHandle& xlib) {
                return from_raw_xlib(xlib.window, xlib.display, get_instance_proc_addr, instance,
                                     allocation_callbacks);
            },
            [&](const XcbHandle& xcb) {
                return from_raw_xcb(xcb.window, xcb.connection, get_instance_proc_addr, instance,
                                    allocation_callbacks);
            },
            [&](const WaylandHandle& wayland) {
                return from_raw_wayland(wayland.surface, wayland.display, get_instance_proc_addr,
                                        instance, allocation_callbacks);
            },
#elif defined(_WIN32)
            [&](const Win32Handle& win32) {
                return from_raw_win32(win32.hwnd, win32.hinstance, get_instance_proc_addr,
                                      instance, allocation_callbacks);
            },
#elif defined(__APPLE__)
            [&](const MacosHandle& macos) {
                return from_raw_macos(macos.ns_window, macos.ns_view, get_instance_proc_addr,
                                      instance, allocation_callbacks);
            },
#endif
            [](const auto&) -> RawSurfaceResult { not_implemented(); },
        },
        handle);
}

}  // namespace brindok_window::native_handle
