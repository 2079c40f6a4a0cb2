// Errors of sampler creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::descriptor::sampler::error {

BRINDOK_ERROR_ENUM(SamplerError, BRINDOK_ERROR_CODES_OF(vkCreateSampler),
                   // Written out: TOO_MANY_OBJECTS is no code of the registry's for the
                   // call, and the one after it keeps its place behind it.
                   (ERROR_TOO_MANY_OBJECTS), (ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS));

}  // namespace brindok_core::descriptor::sampler::error
