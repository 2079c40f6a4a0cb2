// Errors of command pool creation and reset, of command buffer
// allocation and of recording.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::command::error {

BRINDOK_ERROR_ENUM(CommandPoolError, BRINDOK_ERROR_CODES_OF(vkCreateCommandPool, vkResetCommandPool));

BRINDOK_ERROR_ENUM(CommandBufferError, BRINDOK_ERROR_CODES_OF(vkAllocateCommandBuffers));

// Errors of a recording's begin, end and reset.
BRINDOK_ERROR_ENUM(RecordingError, BRINDOK_ERROR_CODES_OF(vkBeginCommandBuffer, vkEndCommandBuffer, vkResetCommandBuffer));

}  // namespace brindok_core::command::error
