// Errors of shader module creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::shader::error {

BRINDOK_ERROR_ENUM(ShaderError, BRINDOK_ERROR_CODES_OF(vkCreateShaderModule));

}  // namespace brindok_core::shader::error
