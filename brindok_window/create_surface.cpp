/*
 * Creates a raw surface for a window handle and wraps it in the library's Surface together with
 * the instance it came from; both steps use the same unspecified host allocator.
 */
#include "brindok_window/create_surface.hpp"

#include <utility>

#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_window/native_handle.hpp"

namespace brindok_window {
namespace {

using brindok_core::memory::host::HostMemoryAllocator;

SurfaceResult wrap(brindok_core::util::Shared<brindok_core::instance::Instance> instance,
                   RawSurfaceResult raw) {
    if (!raw) {
        // The reference handed over goes now, not when the caller's
        // expression ends, so a failure leaves the instance as it was.
        { const auto released = std::move(instance); }
        return std::unexpected(brindok_core::surface::error::SurfaceError::from(raw.error()));
    }
    // The Surface is given the allocator the raw surface was made with, because Vulkan wants a
    // compatible one for destroying it.
    return brindok_core::surface::Surface::from_existing(std::move(instance), *raw,
                                                         HostMemoryAllocator::Unspecified());
}

}  // namespace

SurfaceResult native_handle::create_surface(
    brindok_core::util::Shared<brindok_core::instance::Instance> instance,
    const NativeHandle& handle) {
    const HostMemoryAllocator allocator = HostMemoryAllocator::Unspecified();
    // Reads the instance before wrap takes it; moved earlier, it could no longer be asked for its
    // entry point loader and handle.
    RawSurfaceResult raw = native_handle::create_surface_raw(
        handle, instance->entry().get_instance_proc_addr(), instance->handle(), allocator.as_ref());
    return wrap(std::move(instance), raw);
}

}  // namespace brindok_window
