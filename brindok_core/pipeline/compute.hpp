// `ComputePipeline`: a VkPipeline of one compute shader stage, bound and
// dispatched in a recording.
#pragma once

#include <expected>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/pipeline/cache/cache.hpp"
#include "brindok_core/pipeline/error.hpp"
#include "brindok_core/pipeline/layout.hpp"
#include "brindok_core/shader/shader.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::pipeline::compute {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<ComputePipeline>`. Keeps its layout alive, which binding
// descriptor sets for it names; the shader module may go once the pipeline
// exists.
class ComputePipeline
    : public util::object::HandleOwner<ComputePipeline, device::Device, VkPipeline, util::object::Locking::Plain,
                                       util::Shared<layout::PipelineLayout>> {
public:
    // The pipeline of the zero-terminated `entry_point` of `shader` (a
    // compute shader) with `layout` and, when given, `specialization`,
    // created through `cache` when one is given. On failure the layout
    // reference goes with the call.
    [[nodiscard]] static std::expected<util::Shared<ComputePipeline>, error::ComputePipelineError> create(
        util::Shared<layout::PipelineLayout> layout, const shader::ShaderModule& shader, const char* entry_point,
        const cache::PipelineCache* cache = nullptr, const VkSpecializationInfo* specialization = nullptr,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<device::Device>& device() const noexcept { return parent(); }
    const util::Shared<layout::PipelineLayout>& layout() const noexcept { return owned(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkPipeline handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::pipeline::compute

BRINDOK_SHARED_EXTERN(brindok_core::pipeline::compute::ComputePipeline);

template <>
struct fmt::formatter<brindok_core::pipeline::compute::ComputePipeline>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::pipeline::compute::ComputePipeline& pipeline,
                                         fmt::format_context& ctx) const;
};
