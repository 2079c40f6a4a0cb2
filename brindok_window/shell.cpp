/*
 * Takes the native handle of the given window afresh on each call and hands it, with the other
 * arguments unchanged, to the `native_handle` function of the same name. Nothing is kept between
 * calls.
 */
#include "brindok_window/shell.hpp"

#include <utility>

#include "brindok_window/native_handle.hpp"

namespace brindok_window::shell {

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
    // Moved on, so this step adds no instance owner of its own.
    return native_handle::create_surface(std::move(instance), window_handle(window));
}

}  // namespace brindok_window::shell
