// Errors of pipeline layout, graphics and compute pipeline creation.
#pragma once

#include "brindok_core/util/error.hpp"

namespace brindok_core::pipeline::error {

BRINDOK_ERROR_ENUM(PipelineLayoutError, BRINDOK_ERROR_CODES_OF(vkCreatePipelineLayout));

// VK_PIPELINE_COMPILE_REQUIRED_EXT is a success code to Vulkan, but no
// pipeline comes with it, so here it is an error like the others.
BRINDOK_ERROR_ENUM(GraphicsPipelineError, (ERROR_PIPELINE_COMPILE_REQUIRED_EXT),
                   BRINDOK_ERROR_CODES_OF(vkCreateGraphicsPipelines));

// The same for compute pipelines.
BRINDOK_ERROR_ENUM(ComputePipelineError, (ERROR_PIPELINE_COMPILE_REQUIRED_EXT),
                   BRINDOK_ERROR_CODES_OF(vkCreateComputePipelines));

// Why a push of constants does not fit a pipeline layout's ranges.
BRINDOK_ERROR_ENUM(PushConstantError,
                   (NoStages, "The push names no shader stage"),
                   (UnalignedOffset, "The push's offset is not a multiple of four"),
                   (OutsideRanges, "A byte of the push lies outside the layout's ranges for one of its stages"),
                   (StagesNotNamed, "A range the push overlaps has stages the push does not name"));

}  // namespace brindok_core::pipeline::error
