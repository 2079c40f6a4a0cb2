// Errors of descriptor set layout and pool creation and of set allocation,
// and of building inline uniform block info, which cannot fail.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::descriptor::error {

BRINDOK_ERROR_ENUM(DescriptorSetLayoutError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY));

BRINDOK_ERROR_ENUM(DescriptorPoolError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_FRAGMENTATION_EXT));

BRINDOK_ERROR_ENUM(DescriptorSetError, (ERROR_OUT_OF_HOST_MEMORY), (ERROR_OUT_OF_DEVICE_MEMORY),
                   (ERROR_FRAGMENTATION_EXT), (ERROR_OUT_OF_POOL_MEMORY), (ERROR_FRAGMENTED_POOL));

// `DescriptorInlineUniformBlockInfo::create` cannot fail: this error has no
// values.
BRINDOK_EMPTY_ERROR(DescriptorInlineUniformBlockInfoError);

}  // namespace brindok_core::descriptor::error
