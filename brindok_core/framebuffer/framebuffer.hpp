// `Framebuffer`: a VkFramebuffer for one render pass, with the image views
// it renders into.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/framebuffer/error.hpp"
#include "brindok_core/memory/host/host_memory_allocator.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/resource/image/view.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/shared.hpp"

namespace brindok_core::framebuffer {

using ImageView = resource::image::view::ImageView;

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<Framebuffer>`; keeps its render pass and every attached view
// alive.
class Framebuffer : public util::handle::HandleBase<Framebuffer> {
public:
    // `attachments` in attachment order. On failure the render pass and
    // view references are released again, so views whose last owner was
    // this call are destroyed.
    [[nodiscard]] static std::expected<util::Shared<Framebuffer>, error::FramebufferError> create(
        util::Shared<render_pass::RenderPass> render_pass,
        std::vector<util::Shared<ImageView>> attachments, VkExtent2D size, std::uint32_t layers,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    // The framebuffer, then the render pass reference, then the views in
    // attachment order.
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    VkFramebuffer handle() const noexcept { return framebuffer_; }
    const util::Shared<render_pass::RenderPass>& render_pass() const noexcept { return render_pass_; }
    const std::vector<util::Shared<ImageView>>& attachments() const noexcept { return attachments_; }
    memory::host::HostMemoryAllocator host_memory_allocator() const noexcept {
        return host_memory_allocator_;
    }

private:
    friend util::SharedAccess;
    Framebuffer(util::Shared<render_pass::RenderPass> render_pass,
                std::vector<util::Shared<ImageView>> attachments, VkFramebuffer framebuffer,
                memory::host::HostMemoryAllocator host_memory_allocator) noexcept
        : attachments_(std::move(attachments)),
          render_pass_(std::move(render_pass)),
          framebuffer_(framebuffer),
          host_memory_allocator_(host_memory_allocator) {}

    // Members go in reverse order of release: the render pass reference is
    // dropped before the views.
    std::vector<util::Shared<ImageView>> attachments_;
    util::Shared<render_pass::RenderPass> render_pass_;
    VkFramebuffer framebuffer_;
    memory::host::HostMemoryAllocator host_memory_allocator_;
};

}  // namespace brindok_core::framebuffer

template <>
struct fmt::formatter<brindok_core::framebuffer::Framebuffer>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::framebuffer::Framebuffer& framebuffer,
                fmt::format_context& ctx) const;
};
