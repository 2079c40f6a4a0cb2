// `Framebuffer`: a VkFramebuffer for one render pass, with the image views
// it renders into.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/framebuffer/error.hpp"
#include "brindok_core/render_pass/render_pass.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/handle.hpp"
#include "brindok_core/util/host_memory_allocator.hpp"
#include "brindok_core/util/object.hpp"
#include "brindok_core/util/shared.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::framebuffer {

using ImageView = resource::image::view::ImageView;

// Not externally synchronised, so the handle is plain. Always held through
// `util::Shared<Framebuffer>`; keeps its render pass and every attached view
// alive. Destroyed first, then the render pass reference goes, then the views
// in attachment order.
class Framebuffer
    : public util::object::HandleOwner<Framebuffer, render_pass::RenderPass, VkFramebuffer,
                                       util::object::Locking::Plain,
                                       std::vector<util::Shared<ImageView>>,
                                       util::object::Release::ParentThenOwned> {
public:
    // `attachments` in attachment order. On failure the render pass and
    // view references are released again, so views whose last owner was
    // this call are destroyed.
    [[nodiscard]] static std::expected<util::Shared<Framebuffer>, error::FramebufferError> create(
        util::Shared<render_pass::RenderPass> render_pass,
        std::vector<util::Shared<ImageView>> attachments, VkExtent2D size, std::uint32_t layers,
        memory::host::HostMemoryAllocator host_memory_allocator = {});

    const util::Shared<render_pass::RenderPass>& render_pass() const noexcept { return parent(); }
    const std::vector<util::Shared<ImageView>>& attachments() const noexcept { return owned(); }

private:
    friend util::SharedAccess;
    friend HandleOwner;
    using HandleOwner::HandleOwner;
    static void destroy(const render_pass::RenderPass& render_pass, VkFramebuffer framebuffer,
                        const VkAllocationCallbacks* callbacks) noexcept;
};

}  // namespace brindok_core::framebuffer

BRINDOK_SHARED_EXTERN(brindok_core::framebuffer::Framebuffer);

template <>
struct fmt::formatter<brindok_core::framebuffer::Framebuffer>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::framebuffer::Framebuffer& framebuffer,
                fmt::format_context& ctx) const;
};
