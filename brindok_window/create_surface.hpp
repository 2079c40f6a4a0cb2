// The surface bridge for the wrapper library: the same surface creation as
// the raw layers, taking the library's shared `Instance` and returning its
// `Surface`, which owns the new VkSurfaceKHR.
#pragma once

#include <expected>

#include "brindok_core/instance/instance.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_window/window_handle.hpp"

namespace brindok_window {

using SurfaceResult = std::expected<brindok_core::surface::Surface, brindok_core::surface::error::SurfaceError>;

namespace native_handle {

// The instance owner moves into the surface; on failure it is released
// before returning. Kinds this build does not accept stop the program.
[[nodiscard]] SurfaceResult create_surface(
    brindok_core::util::Shared<brindok_core::instance::Instance> instance,
    const NativeHandle& handle);

}  // namespace native_handle

}  // namespace brindok_window
