// Errors of semaphore creation and of a timeline semaphore's host operations.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::sync::semaphore::error {

BRINDOK_ERROR_ENUM(SemaphoreError, BRINDOK_ERROR_CODES_OF(vkCreateSemaphore));

// Reading, signalling and waiting for a timeline's value: one enumeration
// for the three, so a signal lists the lost device too, which the registry
// gives only for the other two.
BRINDOK_ERROR_ENUM(TimelineSemaphoreError, BRINDOK_ERROR_CODES_OF(vkGetSemaphoreCounterValue, vkSignalSemaphore, vkWaitSemaphores));

}  // namespace brindok_core::sync::semaphore::error
