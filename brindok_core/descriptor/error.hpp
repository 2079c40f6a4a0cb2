// Errors of descriptor set layout and pool creation and of set allocation,
// and of building inline uniform block info, which cannot fail.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::descriptor::error {

BRINDOK_ERROR_ENUM(DescriptorSetLayoutError, BRINDOK_ERROR_CODES_OF(vkCreateDescriptorSetLayout));

BRINDOK_ERROR_ENUM(DescriptorPoolError, BRINDOK_ERROR_CODES_OF(vkCreateDescriptorPool),
                   // Written out for its spelling: the list would give the name it aliases.
                   (ERROR_FRAGMENTATION_EXT));

BRINDOK_ERROR_ENUM(DescriptorSetError, BRINDOK_ERROR_CODES_OF(vkAllocateDescriptorSets),
                   // Written out: FRAGMENTATION_EXT is no code of the registry's for the
                   // call, and the two after it keep their places behind it.
                   (ERROR_FRAGMENTATION_EXT), (ERROR_OUT_OF_POOL_MEMORY), (ERROR_FRAGMENTED_POOL));

// `DescriptorInlineUniformBlockInfo::create` cannot fail: this error has no
// values.
BRINDOK_EMPTY_ERROR(DescriptorInlineUniformBlockInfoError);

}  // namespace brindok_core::descriptor::error
