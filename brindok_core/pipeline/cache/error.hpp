// Errors of pipeline cache creation and of reading a cache's data.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::pipeline::cache::error {

BRINDOK_ERROR_ENUM(PipelineCacheError, BRINDOK_ERROR_CODES_OF(vkCreatePipelineCache, vkGetPipelineCacheData));

}  // namespace brindok_core::pipeline::cache::error
