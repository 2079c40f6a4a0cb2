/*
 * Converts one binding description into the plain struct Vulkan reads, and prints it for
 * debugging. Both paths visit the same variant: `to_vk` starts from a zeroed struct and lets the
 * held alternative fill in what it knows, while the formatter prints the alternative's name and
 * its own fields. A new alternative therefore needs attention in both visits.
 */
#include "brindok_core/descriptor/layout/params.hpp"

namespace brindok_core::descriptor::layout::params {

namespace {

// Merges several lambdas into one callable, so that `std::visit` picks the handler by the
// alternative's type. An alternative without a handler fails to compile instead of being skipped.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

VkDescriptorType sampler_type(bool combined) noexcept {
    return combined ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLER;
}

}  // namespace

VkDescriptorSetLayoutBinding DescriptorSetLayoutBinding::to_vk(std::uint32_t binding) const noexcept {
    using B = DescriptorSetLayoutBinding;
    // The zeroed start matters: `Reserved` writes nothing and so keeps count 0 and no stages, and
    // the alternatives without fixed samplers keep a null `pImmutableSamplers`.
    VkDescriptorSetLayoutBinding raw{};
    raw.binding = binding;
    std::visit(
        Overloaded{
            [](const B::Reserved&) {},
            [&](const B::ImmutableSamplers& v) {
                raw.descriptorType = sampler_type(v.combined);
                // Count and pointer come from the same vector, so they cannot disagree.
                raw.descriptorCount = static_cast<std::uint32_t>(v.samplers.size());
                raw.stageFlags = v.stage_flags;
                raw.pImmutableSamplers = v.samplers.data();
            },
            [&](const B::Samplers& v) {
                raw.descriptorType = sampler_type(v.combined);
                raw.descriptorCount = v.count;
                raw.stageFlags = v.stage_flags;
            },
            [&](const B::InlineUniformBlock& v) {
                raw.descriptorType = VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT;
                // For this type Vulkan reads `descriptorCount` as a size in bytes that must be a
                // multiple of four. Storing units of four keeps that rule: 16 units give 64 bytes.
                // The product is 32 bits wide, so the unit count has to stay below 2^30.
                raw.descriptorCount = v.size_div_four * 4;
                raw.stageFlags = v.stage_flags;
            },
            [&](const B::InputAttachment& v) {
                raw.descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
                raw.descriptorCount = v.count;
                // Vulkan lets input attachments be read in the fragment stage only, so there is no
                // stage field to pass on.
                raw.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
            },
            [&](const B::Generic& v) {
                raw.descriptorType = v.descriptor_type;
                raw.descriptorCount = v.count;
                raw.stageFlags = v.stage_flags;
            },
            [&](const B::Custom& v) {
                // The count goes through as given: an inline uniform block described this way
                // needs its size in bytes, without the multiplication by four done above.
                raw.descriptorType = v.descriptor_type;
                raw.descriptorCount = v.count;
                raw.stageFlags = v.stage_flags;
            },
        },
        inner_);
    return raw;
}

}  // namespace brindok_core::descriptor::layout::params

fmt::format_context::iterator
fmt::formatter<brindok_core::descriptor::layout::params::DescriptorSetLayoutBinding>::format(
    const brindok_core::descriptor::layout::params::DescriptorSetLayoutBinding& binding,
    fmt::format_context& ctx) const {
    using B = brindok_core::descriptor::layout::params::DescriptorSetLayoutBinding;
    using brindok_core::util::fmt::debug_record;
    auto out = fmt::format_to(ctx.out(), "DescriptorSetLayoutBinding(");
    // Each branch returns the iterator past what it wrote, and it is stored back in `out` so that
    // the closing parenthesis lands after the record. `std::visit` needs the same return type from
    // every branch.
    out = std::visit(
        [&](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::same_as<V, B::Reserved>) {
                return debug_record(out, "Reserved").finish();
            } else if constexpr (std::same_as<V, B::ImmutableSamplers>) {
                return debug_record(out, "ImmutableSamplers")
                    .field("combined", v.combined)
                    .field("stage_flags", v.stage_flags)
                    .field("samplers", v.samplers)
                    .finish();
            } else if constexpr (std::same_as<V, B::Samplers>) {
                return debug_record(out, "Samplers")
                    .field("combined", v.combined)
                    .field("count", v.count)
                    .field("stage_flags", v.stage_flags)
                    .finish();
            } else if constexpr (std::same_as<V, B::InlineUniformBlock>) {
                return debug_record(out, "InlineUniformBlock")
                    .field("size_div_four", v.size_div_four)
                    .field("stage_flags", v.stage_flags)
                    .finish();
            } else if constexpr (std::same_as<V, B::InputAttachment>) {
                return debug_record(out, "InputAttachment").field("count", v.count).finish();
            } else {
                // `Generic` and `Custom` share this branch because their field names match. A
                // further alternative with the same three fields would also end up here and print
                // as "Custom", so give it a branch of its own.
                return debug_record(out, std::same_as<V, B::Generic> ? "Generic" : "Custom")
                    .field("descriptor_type", v.descriptor_type)
                    .field("count", v.count)
                    .field("stage_flags", v.stage_flags)
                    .finish();
            }
        },
        binding.inner());
    return fmt::format_to(out, ")");
}
