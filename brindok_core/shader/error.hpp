// Errors of shader module creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::shader::error {

BRINDOK_ERROR_ENUM(ShaderError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_INVALID_SHADER_NV));

}  // namespace brindok_core::shader::error
