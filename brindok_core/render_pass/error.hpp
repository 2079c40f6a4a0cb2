// Errors of render pass creation, and of making a subpass description from
// a holder, which cannot fail.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::render_pass::error {

BRINDOK_ERROR_ENUM(RenderPassError, BRINDOK_ERROR_CODES_OF(vkCreateRenderPass));

// `SubpassDescription::from_holder` cannot fail: this error has no values.
BRINDOK_EMPTY_ERROR(SubpassDescriptionError);

}  // namespace brindok_core::render_pass::error
