// Errors of framebuffer creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::framebuffer::error {

BRINDOK_ERROR_ENUM(FramebufferError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::framebuffer::error
