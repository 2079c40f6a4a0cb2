// The records a render pass is described with. Each holds exactly the Vulkan
// structure of its name (checked below), so a list of them goes to Vulkan as
// an array of that structure without copying.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/transparent.hpp"

namespace brindok_core::render_pass::params {

// How an attachment is loaded and stored: colour attachments have one pair
// of ops, depth/stencil attachments one per aspect.
class AttachmentOps {
public:
    struct Color {
        VkAttachmentLoadOp load;
        VkAttachmentStoreOp store;
    };
    struct DepthStencil {
        VkAttachmentLoadOp depth_load;
        VkAttachmentStoreOp depth_store;
        VkAttachmentLoadOp stencil_load;
        VkAttachmentStoreOp stencil_store;
    };
    using Variant = std::variant<Color, DepthStencil>;

    constexpr AttachmentOps(Color ops) noexcept : ops_(ops) {}
    constexpr AttachmentOps(DepthStencil ops) noexcept : ops_(ops) {}

    constexpr const Variant& variant() const noexcept { return ops_; }

private:
    Variant ops_;
};

// Whether an attachment may share its memory with another attachment of the
// render pass (VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT).
enum class AttachmentAliasing : std::uint8_t { NoAlias, MayAlias };

class AttachmentDescription {
public:
    using transparent_inner = VkAttachmentDescription;

    // A colour attachment keeps the stencil ops at their zero values
    // (VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE).
    static constexpr AttachmentDescription create(AttachmentAliasing may_alias, VkFormat format,
                                                  VkSampleCountFlagBits samples, AttachmentOps ops,
                                                  VkImageLayout initial_layout,
                                                  resource::image::params::ImageLayoutFinal final_layout) noexcept {
        VkAttachmentDescription raw{};
        raw.flags = may_alias == AttachmentAliasing::MayAlias
                        ? VkAttachmentDescriptionFlags{VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT}
                        : VkAttachmentDescriptionFlags{0};
        raw.format = format;
        raw.samples = samples;
        raw.initialLayout = initial_layout;
        raw.finalLayout = final_layout.layout();
        if (const auto* color = std::get_if<AttachmentOps::Color>(&ops.variant())) {
            raw.loadOp = color->load;
            raw.storeOp = color->store;
        } else {
            const auto& depth_stencil = std::get<AttachmentOps::DepthStencil>(ops.variant());
            raw.loadOp = depth_stencil.depth_load;
            raw.storeOp = depth_stencil.depth_store;
            raw.stencilLoadOp = depth_stencil.stencil_load;
            raw.stencilStoreOp = depth_stencil.stencil_store;
        }
        return AttachmentDescription(raw);
    }
    static constexpr AttachmentDescription from_raw(const VkAttachmentDescription& raw) noexcept {
        static_assert(offsetof(AttachmentDescription, raw_) == 0);
        return AttachmentDescription(raw);
    }

    constexpr const VkAttachmentDescription& raw() const noexcept { return raw_; }
    constexpr VkAttachmentDescription& raw() noexcept { return raw_; }

private:
    constexpr explicit AttachmentDescription(const VkAttachmentDescription& raw) noexcept : raw_(raw) {}

    VkAttachmentDescription raw_;
};

class AttachmentReference {
public:
    using transparent_inner = VkAttachmentReference;

    // No index: VK_ATTACHMENT_UNUSED.
    static constexpr AttachmentReference create(
        std::optional<std::uint32_t> attachment,
        resource::image::params::ImageLayoutAttachment layout) noexcept {
        return AttachmentReference(
            {.attachment = attachment.value_or(VK_ATTACHMENT_UNUSED), .layout = layout.layout()});
    }
    static constexpr AttachmentReference from_raw(const VkAttachmentReference& raw) noexcept {
        static_assert(offsetof(AttachmentReference, raw_) == 0);
        return AttachmentReference(raw);
    }

    constexpr const VkAttachmentReference& raw() const noexcept { return raw_; }
    constexpr VkAttachmentReference& raw() noexcept { return raw_; }

private:
    constexpr explicit AttachmentReference(const VkAttachmentReference& raw) noexcept : raw_(raw) {}

    VkAttachmentReference raw_;
};

// The colour references of a subpass with their optional resolve
// references, one per colour reference.
struct ColorAttachments {
    std::span<const AttachmentReference> color;
    std::optional<std::span<const AttachmentReference>> resolve = std::nullopt;
};

template <class L, class T>
concept ContiguousListOf = std::ranges::contiguous_range<const L> && std::ranges::sized_range<const L> &&
                           std::same_as<std::ranges::range_value_t<const L>, T>;

// Owns the lists of one subpass, so that a `SubpassDescription` made from it
// has something to point into. The list types are any contiguous containers
// (`std::vector`, `std::array`).
template <ContiguousListOf<AttachmentReference> InputList = std::vector<AttachmentReference>,
          ContiguousListOf<AttachmentReference> ColorList = std::vector<AttachmentReference>,
          ContiguousListOf<std::uint32_t> PreserveList = std::vector<std::uint32_t>>
struct SubpassDescriptionHolder {
    std::optional<InputList> input_attachments;
    // Colour references and, optionally, as many resolve references.
    std::optional<std::pair<ColorList, std::optional<ColorList>>> color_attachments;
    std::optional<AttachmentReference> depth_stencil_attachment;
    std::optional<PreserveList> preserve_attachments;
};

// Points into the caller's lists (or a holder's), which must stay where they
// are until the render pass has been created.
class SubpassDescription {
public:
    using transparent_inner = VkSubpassDescription;

    // A graphics subpass. Absent items leave their count 0 and pointer null.
    // With resolve references the colour count is the shorter of the two
    // lists, so that Vulkan never reads past the end of either (they are
    // meant to be equally long).
    static SubpassDescription create(
        std::optional<std::span<const AttachmentReference>> input_attachments,
        std::optional<ColorAttachments> color_attachments,
        const AttachmentReference* depth_stencil_attachment,
        std::optional<std::span<const std::uint32_t>> preserve_attachments) noexcept {
        VkSubpassDescription raw{};
        raw.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        if (input_attachments) {
            raw.inputAttachmentCount = static_cast<std::uint32_t>(input_attachments->size());
            raw.pInputAttachments = raw_references(*input_attachments);
        }
        if (color_attachments) {
            raw.colorAttachmentCount = static_cast<std::uint32_t>(color_attachments->color.size());
            raw.pColorAttachments = raw_references(color_attachments->color);
            if (const auto& resolve = color_attachments->resolve) {
                raw.pResolveAttachments = raw_references(*resolve);
                if (resolve->size() < color_attachments->color.size()) {
                    raw.colorAttachmentCount = static_cast<std::uint32_t>(resolve->size());
                }
            }
        }
        if (depth_stencil_attachment) raw.pDepthStencilAttachment = &depth_stencil_attachment->raw();
        if (preserve_attachments) {
            raw.preserveAttachmentCount = static_cast<std::uint32_t>(preserve_attachments->size());
            raw.pPreserveAttachments = preserve_attachments->data();
        }
        return SubpassDescription(raw);
    }

    // Points into `holder`, which must outlive the description. Cannot fail:
    // its error type, `SubpassDescriptionError`, has no values.
    template <class InputList, class ColorList, class PreserveList>
    static SubpassDescription from_holder(
        const SubpassDescriptionHolder<InputList, ColorList, PreserveList>& holder) noexcept {
        std::optional<ColorAttachments> color;
        if (const auto& pair = holder.color_attachments) {
            color = ColorAttachments{.color = std::span<const AttachmentReference>(pair->first)};
            if (pair->second) color->resolve = std::span<const AttachmentReference>(*pair->second);
        }
        std::optional<std::span<const AttachmentReference>> input;
        if (holder.input_attachments) input = std::span<const AttachmentReference>(*holder.input_attachments);
        std::optional<std::span<const std::uint32_t>> preserve;
        if (holder.preserve_attachments) {
            preserve = std::span<const std::uint32_t>(*holder.preserve_attachments);
        }
        return create(input, color,
                      holder.depth_stencil_attachment ? &*holder.depth_stencil_attachment : nullptr,
                      preserve);
    }
    // A temporary holder would leave the description dangling.
    template <class InputList, class ColorList, class PreserveList>
    static SubpassDescription from_holder(
        const SubpassDescriptionHolder<InputList, ColorList, PreserveList>&&) = delete;

    static constexpr SubpassDescription from_raw(const VkSubpassDescription& raw) noexcept {
        static_assert(offsetof(SubpassDescription, raw_) == 0);
        return SubpassDescription(raw);
    }

    constexpr const VkSubpassDescription& raw() const noexcept { return raw_; }
    constexpr VkSubpassDescription& raw() noexcept { return raw_; }

private:
    constexpr explicit SubpassDescription(const VkSubpassDescription& raw) noexcept : raw_(raw) {}

    // In the source, so that includers need not check the list's range kind.
    static const VkAttachmentReference* raw_references(
        std::span<const AttachmentReference> references) noexcept;

    VkSubpassDescription raw_;
};

// Size, alignment and standard layout here; that the one member sits at
// offset 0 is checked in each `from_raw`, where the member is visible.
static_assert(util::transparent::check_layout<AttachmentDescription>());
static_assert(util::transparent::check_layout<AttachmentReference>());
static_assert(util::transparent::check_layout<SubpassDescription>());

}  // namespace brindok_core::render_pass::params

// Debug renderings of the Vulkan structures, field by field under Vulkan's
// names; pointers as addresses.
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkAttachmentDescription>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        brindok_core::util::fmt::VkValue<VkAttachmentDescription> vk,
        fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkAttachmentReference>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkAttachmentReference> vk,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkSubpassDescription>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkSubpassDescription> vk,
                                         fmt::format_context& ctx) const;
};

// "Color { load: 1, store: 0 }", "DepthStencil { depth_load: …, … }"
template <>
struct fmt::formatter<brindok_core::render_pass::params::AttachmentOps>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::render_pass::params::AttachmentOps& ops,
                                         fmt::format_context& ctx) const;
};

// "AttachmentReference { raw: VkAttachmentReference { attachment: 0, layout: 2 } }"
template <class T>
    requires std::same_as<T, brindok_core::render_pass::params::AttachmentDescription> ||
             std::same_as<T, brindok_core::render_pass::params::AttachmentReference> ||
             std::same_as<T, brindok_core::render_pass::params::SubpassDescription>
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const T& record, fmt::format_context& ctx) const {
        using namespace brindok_core::render_pass::params;
        constexpr std::string_view name = std::same_as<T, AttachmentDescription> ? "AttachmentDescription"
                                          : std::same_as<T, AttachmentReference> ? "AttachmentReference"
                                                                                 : "SubpassDescription";
        return brindok_core::util::fmt::debug_record(ctx.out(), name).field("raw", record.raw()).finish();
    }
};
