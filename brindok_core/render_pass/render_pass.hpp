// `RenderPass`: a VkRenderPass made from attachment, subpass and dependency
// descriptions.
#pragma once

#include <expected>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/render_pass/error.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::render_pass {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<RenderPass>`; framebuffers keep it alive.
class RenderPass : public util::handle::HandleBase<RenderPass> {
public:
    // The subpasses point into lists that must live until the call returns.
    [[nodiscard]] static std::expected<util::Shared<RenderPass>, error::RenderPassError> create(
        util::Shared<device::Device> device, std::span<const params::AttachmentDescription> attachments,
        std::span<const params::SubpassDescription> subpasses,
        std::span<const VkSubpassDependency> dependencies,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    ~RenderPass();
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    VkRenderPass handle() const noexcept { return render_pass_; }
    const util::Shared<device::Device>& device() const noexcept { return device_; }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    RenderPass(util::Shared<device::Device> device, VkRenderPass render_pass,
               memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : device_(std::move(device)),
          render_pass_(render_pass),
          host_memory_allocator_(host_memory_allocator) {}

    util::Shared<device::Device> device_;  // parent first, destroyed last
    VkRenderPass render_pass_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::render_pass

template <>
struct fmt::formatter<brindok_core::render_pass::RenderPass>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const brindok_core::render_pass::RenderPass& render_pass,
                fmt::format_context& ctx) const {
        return brindok_core::util::fmt::debug_record(ctx.out(), "RenderPass")
            .field("device", render_pass.device())
            .field("render_pass", render_pass.handle())
            .field("host_memory_allocator", render_pass.host_memory_allocator())
            .finish();
    }
};
