/*
 * Turns a sampler description into the create info Vulkan reads, and supplies the text forms of
 * address modes and of the description itself. `to_vk` looks at which kind is held: the two
 * restricted kinds go through one helper that fixes the settings they may not vary, while the
 * general kind is copied field by field, with its optional settings switched on only when present.
 * The formatter prints the description as the caller gave it, before any of these adjustments.
 */
#include "brindok_core/descriptor/sampler/params.hpp"

namespace brindok_core::descriptor::sampler::params {

// The returned views refer to string literals, so they stay valid for the whole run of the
// program.
std::optional<std::string_view> address_mode_name(VkSamplerAddressMode mode) noexcept {
    switch (mode) {
        case VK_SAMPLER_ADDRESS_MODE_REPEAT: return "REPEAT";
        case VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT: return "MIRRORED_REPEAT";
        case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE: return "CLAMP_TO_EDGE";
        case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER: return "CLAMP_TO_BORDER";
        case VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE: return "MIRROR_CLAMP_TO_EDGE";
        default: return std::nullopt;
    }
}

namespace {

// The two restricted kinds share everything but the flags and the
// coordinates.
VkSamplerCreateInfo restricted(VkFilter filter, const std::array<AddressModeClamp, 2>& address_mode,
                               bool unnormalized) noexcept {
    // Zeroing switches off anisotropy and comparison and sets the LOD bias to 0, as both kinds
    // need. It also leaves the border colour at `VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK`, which
    // is what `CLAMP_TO_BORDER` then shows.
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.flags = unnormalized ? VkSamplerCreateFlags{0}
                              : VkSamplerCreateFlags{VK_SAMPLER_CREATE_SUBSAMPLED_BIT_EXT};
    // Vulkan requires equal filters, the nearest mipmap mode and both LOD limits at 0 for
    // unnormalized as well as subsampled samplers, so a single `filter` serves both fields.
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address_mode[0];
    info.addressModeV = address_mode[1];
    info.minLod = 0.0f;
    info.maxLod = 0.0f;
    info.unnormalizedCoordinates = unnormalized ? VK_TRUE : VK_FALSE;
    return info;
}

}  // namespace

VkSamplerCreateInfo SamplerCreateInfo::to_vk() const noexcept {
    if (const auto* unnormalized = std::get_if<Unnormalized>(&inner_)) {
        return restricted(unnormalized->filter, unnormalized->address_mode, true);
    }
    if (const auto* subsampled = std::get_if<Subsampled>(&inner_)) {
        return restricted(subsampled->filter, subsampled->address_mode, false);
    }
    // With the two restricted kinds ruled out above, `Generic` is what remains, so `std::get` does
    // not throw inside this `noexcept` function. A fourth kind would need its own test before this
    // line.
    const auto& generic = std::get<Generic>(inner_);
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = generic.mag_filter;
    info.minFilter = generic.min_filter;
    info.mipmapMode = generic.mipmap_mode;
    info.addressModeU = generic.address_mode[0];
    info.addressModeV = generic.address_mode[1];
    info.addressModeW = generic.address_mode[2];
    info.mipLodBias = generic.mip_lod_bias;
    // For example, `min_lod` 2 with `max_lod` 1 gives 2 for both limits, while 0 with 5 keeps both
    // as they are.
    info.minLod = generic.min_lod;
    // Vulkan requires maxLod >= minLod; the comparison also turns a NaN
    // max_lod into min_lod.
    info.maxLod = generic.max_lod >= generic.min_lod ? generic.max_lod : generic.min_lod;
    info.borderColor = generic.border_color.value_or(VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    info.unnormalizedCoordinates = VK_FALSE;
    // Without a value the enable flag stays `VK_FALSE` from the zeroed struct, and Vulkan then
    // ignores `maxAnisotropy`. The comparison below works the same way.
    if (generic.max_anisotropy) {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = *generic.max_anisotropy;
    }
    if (generic.compare_op) {
        info.compareEnable = VK_TRUE;
        info.compareOp = *generic.compare_op;
    }
    return info;
}

}  // namespace brindok_core::descriptor::sampler::params

fmt::format_context::iterator fmt::formatter<brindok_core::descriptor::sampler::params::SamplerCreateInfo>::format(
    const brindok_core::descriptor::sampler::params::SamplerCreateInfo& info, fmt::format_context& ctx) const {
    using I = brindok_core::descriptor::sampler::params::SamplerCreateInfo;
    using brindok_core::util::fmt::debug_record;
    auto out = fmt::format_to(ctx.out(), "SamplerCreateInfo(");
    out = std::visit(
        [&](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::same_as<V, I::Generic>) {
                // These are the stored values: a `max_lod` of 1 beside a `min_lod` of 2 prints as
                // 1, although `to_vk` raises it to 2.
                return debug_record(out, "Generic")
                    .field("min_filter", v.min_filter)
                    .field("mag_filter", v.mag_filter)
                    .field("mipmap_mode", v.mipmap_mode)
                    .field("address_mode", v.address_mode)
                    .field("mip_lod_bias", v.mip_lod_bias)
                    .field("max_anisotropy", v.max_anisotropy)
                    .field("compare_op", v.compare_op)
                    .field("min_lod", v.min_lod)
                    .field("max_lod", v.max_lod)
                    .field("border_color", v.border_color)
                    .finish();
            } else {
                // The two restricted kinds have the same fields and differ only in the name
                // printed.
                return debug_record(out, std::same_as<V, I::Unnormalized> ? "Unnormalized" : "Subsampled")
                    .field("filter", v.filter)
                    .field("address_mode", v.address_mode)
                    .finish();
            }
        },
        info.inner());
    return fmt::format_to(out, ")");
}
