// `RenderPass`: a VkRenderPass made from attachment, subpass and dependency
// descriptions.
#pragma once

#include <expected>
#include <span>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/render_pass/error.hpp"
#include "brindok_core/render_pass/params.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::render_pass {

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<RenderPass>`; framebuffers keep it alive.
class RenderPass
    : public util::object::HandleOwner<RenderPass, device::Device, VkRenderPass, util::object::Locking::Plain> {
public:
    // The subpasses point into lists that must live until the call returns.
    [[nodiscard]] static std::expected<util::Shared<RenderPass>, error::RenderPassError> create(
        util::Shared<device::Device> device, std::span<const params::AttachmentDescription> attachments,
        std::span<const params::SubpassDescription> subpasses,
        std::span<const VkSubpassDependency> dependencies,
        memory::host::HostMemoryAllocator host_memory_allocator = {});


    const util::Shared<device::Device>& device() const noexcept { return parent(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const device::Device& device, VkRenderPass handle,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::render_pass

BRINDOK_SHARED_EXTERN(brindok_core::render_pass::RenderPass);

template <>
struct fmt::formatter<brindok_core::render_pass::RenderPass>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::render_pass::RenderPass& render_pass,
                fmt::format_context& ctx) const;
};
