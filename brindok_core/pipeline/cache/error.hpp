// Errors of pipeline cache creation and of reading a cache's data.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::pipeline::cache::error {

BRINDOK_ERROR_ENUM(PipelineCacheError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

}  // namespace brindok_core::pipeline::cache::error
