// `GraphicsPipeline`: a VkPipeline made from a complete, caller-built
// VkGraphicsPipelineCreateInfo.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/pipeline/cache/cache.hpp"
#include "brindok_core/pipeline/error.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::pipeline::graphics {

// The attachment formats of a pipeline drawn inside dynamic rendering
// instead of a render pass (VkPipelineRenderingCreateInfo): one colour
// format per colour attachment, VK_FORMAT_UNDEFINED for no depth or stencil
// attachment.
struct RenderingFormats {
    std::span<const VkFormat> color_formats;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkFormat stencil_format = VK_FORMAT_UNDEFINED;
    std::uint32_t view_mask = 0;

    VkPipelineRenderingCreateInfo to_vk(const void* next) const noexcept;
};

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<GraphicsPipeline>`. Keeps only its device alive: the shader
// modules, layout and render pass named in the create info are the caller's
// to keep as long as Vulkan needs them.
class GraphicsPipeline
    : public util::object::HandleOwner<GraphicsPipeline, device::Device, VkPipeline, util::object::Locking::Plain> {
public:
    // Creates exactly what `create_info` says, without a pipeline cache.
    [[nodiscard]] static std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError>
    from_create_info(util::Shared<device::Device> device,
                     const VkGraphicsPipelineCreateInfo& create_info,
                     memory::host::HostMemoryAllocator host_memory_allocator = {});
    // The same, created through `cache`.
    [[nodiscard]] static std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError>
    from_create_info(util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
                     const cache::PipelineCache& cache,
                     memory::host::HostMemoryAllocator host_memory_allocator = {});
    // A pipeline for dynamic rendering into attachments of `formats`:
    // `create_info` with the rendering formats put first in its pNext
    // chain, and without a render pass (its `renderPass` and `subpass` are
    // not used). Created through `cache` when one is given.
    [[nodiscard]] static std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError>
    for_rendering(util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info,
                  const RenderingFormats& formats, const cache::PipelineCache* cache = nullptr,
                  memory::host::HostMemoryAllocator host_memory_allocator = {});


    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    static std::expected<util::Shared<GraphicsPipeline>, error::GraphicsPipelineError> create(
        util::Shared<device::Device> device, const VkGraphicsPipelineCreateInfo& create_info, VkPipelineCache cache,
        memory::host::HostMemoryAllocator host_memory_allocator);

    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkPipeline handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::pipeline::graphics

BRINDOK_SHARED_EXTERN(brindok_core::pipeline::graphics::GraphicsPipeline);

template <>
struct fmt::formatter<brindok_core::pipeline::graphics::GraphicsPipeline>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::pipeline::graphics::GraphicsPipeline& pipeline,
                fmt::format_context& ctx) const;
};
