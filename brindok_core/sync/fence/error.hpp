// Errors of fence creation, waiting and resetting, and of the status query.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::sync::fence::error {

// A lost device is what a wait can also report.
BRINDOK_ERROR_ENUM(FenceError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_DEVICE_LOST));

BRINDOK_ERROR_ENUM(FenceStatusError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_DEVICE_LOST));

}  // namespace brindok_core::sync::fence::error
