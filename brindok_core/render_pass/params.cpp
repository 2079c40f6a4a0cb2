/*
 * Holds the debug output for the render pass records and the one conversion that subpass
 * descriptions need to point at attachment references. The Vulkan structures are printed through
 * the VkValue wrapper, and the record classes reach these formatters when they print their raw
 * member. Printing reads plain fields only and follows no pointers, so a description can be
 * printed after the lists it points into are gone.
 */
#include "brindok_core/render_pass/params.hpp"

namespace {

using brindok_core::util::fmt::debug_record;

}  // namespace

// Views the wrappers as the Vulkan structures they hold, without a copy, so the result is valid
// only as long as the caller's list. This relies on the layout checks for AttachmentReference; a
// second member there would break the array stride.
const VkAttachmentReference* brindok_core::render_pass::params::SubpassDescription::raw_references(
    std::span<const AttachmentReference> references) noexcept {
    return util::transparent::transmute_slice(references).data();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkAttachmentDescription>>::format(
    brindok_core::util::fmt::VkValue<VkAttachmentDescription> vk, fmt::format_context& ctx) const {
    const VkAttachmentDescription& value = vk.value;
    // For a colour attachment built by create, both stencil ops print as 0, which reads as load
    // and store although no stencil ops were given.
    return debug_record(ctx.out(), "VkAttachmentDescription")
        .field("flags", value.flags)
        .field("format", value.format)
        .field("samples", value.samples)
        .field("loadOp", value.loadOp)
        .field("storeOp", value.storeOp)
        .field("stencilLoadOp", value.stencilLoadOp)
        .field("stencilStoreOp", value.stencilStoreOp)
        .field("initialLayout", value.initialLayout)
        .field("finalLayout", value.finalLayout)
        .finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkAttachmentReference>>::format(
    brindok_core::util::fmt::VkValue<VkAttachmentReference> vk, fmt::format_context& ctx) const {
    const VkAttachmentReference& value = vk.value;
    // A reference created without an index prints attachment: 4294967295, the value of
    // VK_ATTACHMENT_UNUSED.
    return debug_record(ctx.out(), "VkAttachmentReference")
        .field("attachment", value.attachment)
        .field("layout", value.layout)
        .finish();
}

fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkSubpassDescription>>::format(
    brindok_core::util::fmt::VkValue<VkSubpassDescription> vk, fmt::format_context& ctx) const {
    const VkSubpassDescription& value = vk.value;
    // Resolve references have no count of their own: colorAttachmentCount covers both lists. With
    // 3 colour and 2 resolve references, create leaves it at 2.
    return debug_record(ctx.out(), "VkSubpassDescription")
        .field("flags", value.flags)
        .field("pipelineBindPoint", value.pipelineBindPoint)
        .field("inputAttachmentCount", value.inputAttachmentCount)
        .field("pInputAttachments", value.pInputAttachments)
        .field("colorAttachmentCount", value.colorAttachmentCount)
        .field("pColorAttachments", value.pColorAttachments)
        .field("pResolveAttachments", value.pResolveAttachments)
        .field("pDepthStencilAttachment", value.pDepthStencilAttachment)
        .field("preserveAttachmentCount", value.preserveAttachmentCount)
        .field("pPreserveAttachments", value.pPreserveAttachments)
        .finish();
}

fmt::format_context::iterator fmt::formatter<brindok_core::render_pass::params::AttachmentOps>::format(
    const brindok_core::render_pass::params::AttachmentOps& ops, fmt::format_context& ctx) const {
    using brindok_core::render_pass::params::AttachmentOps;
    // get_if gives null when the other alternative is held, so this test picks the form without
    // throwing.
    if (const auto* color = std::get_if<AttachmentOps::Color>(&ops.variant())) {
        return debug_record(ctx.out(), "Color")
            .field("load", color->load)
            .field("store", color->store)
            .finish();
    }
    // Only DepthStencil is left here, so get cannot throw; a third alternative in the variant
    // would need its own branch above.
    const auto& depth_stencil = std::get<AttachmentOps::DepthStencil>(ops.variant());
    return debug_record(ctx.out(), "DepthStencil")
        .field("depth_load", depth_stencil.depth_load)
        .field("depth_store", depth_stencil.depth_store)
        .field("stencil_load", depth_stencil.stencil_load)
        .field("stencil_store", depth_stencil.stencil_store)
        .finish();
}
