// What one binding of a descriptor set layout holds. Each variant produces a
// valid Vulkan binding; the binding number is the binding's position in the
// layout's list.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/descriptor_type.hpp"
#include "brindok_core/util/fmt.hpp"

namespace brindok_core::descriptor::layout::params {

// The descriptor types that need no extra data in a layout.
class DescriptorSetLayoutBindingGenericType
    : public descriptor_type::detail::RestrictedDescriptorType<DescriptorSetLayoutBindingGenericType> {
public:
    enum Value : std::int32_t {
        SAMPLED_IMAGE = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        STORAGE_IMAGE = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        UNIFORM_TEXEL_BUFFER = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
        STORAGE_TEXEL_BUFFER = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
        UNIFORM_BUFFER = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        STORAGE_BUFFER = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        UNIFORM_BUFFER_DYNAMIC = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
        STORAGE_BUFFER_DYNAMIC = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
    };
    static constexpr std::string_view type_name = "DescriptorSetLayoutBindingGenericType";
    static constexpr Value members[] = {
        SAMPLED_IMAGE,  STORAGE_IMAGE,          UNIFORM_TEXEL_BUFFER,  STORAGE_TEXEL_BUFFER,
        UNIFORM_BUFFER, STORAGE_BUFFER, UNIFORM_BUFFER_DYNAMIC, STORAGE_BUFFER_DYNAMIC,
    };

    constexpr DescriptorSetLayoutBindingGenericType(Value value) noexcept
        : RestrictedDescriptorType(static_cast<VkDescriptorType>(value)) {}
};

class DescriptorSetLayoutBinding {
public:
    // An unused binding number: type 0, count 0, no stages.
    struct Reserved {};
    // Samplers fixed in the layout; the binding's count is their number.
    // The layout keeps only the raw handles, so the caller keeps the
    // samplers alive as long as the layout.
    struct ImmutableSamplers {
        bool combined;
        VkShaderStageFlags stage_flags;
        std::vector<VkSampler> samplers;
    };
    struct Samplers {
        bool combined;
        std::uint32_t count;
        VkShaderStageFlags stage_flags;
    };
    // The block's size in four-byte units.
    struct InlineUniformBlock {
        std::uint32_t size_div_four;
        VkShaderStageFlags stage_flags;
    };
    // Always seen by the fragment stage only.
    struct InputAttachment {
        std::uint32_t count;
    };
    struct Generic {
        DescriptorSetLayoutBindingGenericType descriptor_type;
        std::uint32_t count;
        VkShaderStageFlags stage_flags;
    };
    // Any type, unchecked.
    struct Custom {
        VkDescriptorType descriptor_type;
        std::uint32_t count;
        VkShaderStageFlags stage_flags;
    };
    using Inner = std::variant<Reserved, ImmutableSamplers, Samplers, InlineUniformBlock,
                               InputAttachment, Generic, Custom>;

    template <class V>
        requires std::is_constructible_v<Inner, V&&>
    DescriptorSetLayoutBinding(V&& binding) : inner_(std::forward<V>(binding)) {}

    const Inner& inner() const noexcept { return inner_; }

    // The Vulkan binding for binding number `binding`. Immutable samplers
    // point into this record, which must outlive the result's use.
    VkDescriptorSetLayoutBinding to_vk(std::uint32_t binding) const noexcept;

private:
    Inner inner_;
};

using DescriptorSetLayoutBindingInner = DescriptorSetLayoutBinding::Inner;

}  // namespace brindok_core::descriptor::layout::params

// "DescriptorSetLayoutBinding(Generic { descriptor_type: UNIFORM_BUFFER, count: 1, stage_flags: 1 })"
template <>
struct fmt::formatter<brindok_core::descriptor::layout::params::DescriptorSetLayoutBinding>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        const brindok_core::descriptor::layout::params::DescriptorSetLayoutBinding& binding,
        fmt::format_context& ctx) const;
};
