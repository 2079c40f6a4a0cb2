// Errors of framebuffer creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::framebuffer::error {

BRINDOK_ERROR_ENUM(FramebufferError, BRINDOK_ERROR_CODES_OF(vkCreateFramebuffer));

}  // namespace brindok_core::framebuffer::error
