// Errors of sampler creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::descriptor::sampler::error {

BRINDOK_ERROR_ENUM(SamplerError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_TOO_MANY_OBJECTS), (ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS));

}  // namespace brindok_core::descriptor::sampler::error
