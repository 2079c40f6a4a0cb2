// Errors of render pass creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::render_pass::error {

BRINDOK_ERROR_ENUM(RenderPassError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::render_pass::error

namespace brindok_core::render_pass {
using error::RenderPassError;
}  // namespace brindok_core::render_pass
