#include "brindok_window/shell.hpp"

#include <utility>
#include <variant>

#include "brindok_window/native_handle.hpp"

namespace brindok_window::shell {

NativeHandle window_handle(const platform::window::Window& window) {
    struct ToBridge {
        NativeHandle operator()(const platform::window::XlibHandle& h) const { return XlibHandle{h.window, h.display}; }
        NativeHandle operator()(const platform::window::XcbHandle& h) const { return XcbHandle{h.window, h.connection}; }
        NativeHandle operator()(const platform::window::WaylandHandle& h) const {
            return WaylandHandle{h.surface, h.display};
        }
        NativeHandle operator()(const platform::window::Win32Handle& h) const { return Win32Handle{h.hwnd, h.hinstance}; }
        NativeHandle operator()(const platform::window::MacosHandle& h) const {
            return MacosHandle{h.ns_window, h.ns_view};
        }
    };
    return std::visit(ToBridge{}, window.native_handle());
}

ExtensionPair required_extensions(const platform::window::Window& window) {
    return native_handle::required_extensions(window_handle(window));
}

RawSurfaceResult create_surface_raw(const platform::window::Window& window,
                                    PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                    VkInstance instance,
                                    const VkAllocationCallbacks* allocation_callbacks) {
    return native_handle::create_surface_raw(window_handle(window), get_instance_proc_addr,
                                             instance, allocation_callbacks);
}

SurfaceResult create_surface(brindok_core::util::Shared<brindok_core::instance::Instance> instance,
                             const platform::window::Window& window) {
    return native_handle::create_surface(std::move(instance), window_handle(window));
}

}  // namespace brindok_window::shell
