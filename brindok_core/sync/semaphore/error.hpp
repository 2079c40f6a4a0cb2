// Errors of semaphore creation and of a timeline semaphore's host operations.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::sync::semaphore::error {

BRINDOK_ERROR_ENUM(SemaphoreError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

// Reading, signalling and waiting for a timeline's value: one enumeration
// for the three, so a signal lists the lost device too, which the registry
// gives only for the other two.
BRINDOK_ERROR_ENUM(TimelineSemaphoreError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_DEVICE_LOST));

}  // namespace brindok_core::sync::semaphore::error
