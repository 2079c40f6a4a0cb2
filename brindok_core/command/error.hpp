// Errors of command pool creation and reset, of command buffer
// allocation and of recording.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::command::error {

BRINDOK_ERROR_ENUM(CommandPoolError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

BRINDOK_ERROR_ENUM(CommandBufferError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

// Errors of a recording's begin, end and reset.
BRINDOK_ERROR_ENUM(RecordingError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::command::error
