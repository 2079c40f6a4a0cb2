// Errors of semaphore creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::sync::semaphore::error {

BRINDOK_ERROR_ENUM(SemaphoreError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::sync::semaphore::error
