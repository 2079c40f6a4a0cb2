// Errors of command pool creation and reset, and of command buffer
// allocation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::command::error {

BRINDOK_ERROR_ENUM(CommandPoolError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

BRINDOK_ERROR_ENUM(CommandBufferError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::command::error
