// Descriptor types restricted to the ones that fit one kind of data: the
// types a layout binding needs no extra data for, and the image, buffer and
// texel-buffer types of a write (see util/restricted.hpp).
#pragma once

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/restricted.hpp"

namespace brindok_core::descriptor::descriptor_type {

// The enumerant's name without VK_DESCRIPTOR_TYPE_ ("UNIFORM_BUFFER"); none
// for a value the headers do not name.
std::optional<std::string_view> descriptor_type_name(VkDescriptorType type) noexcept;

namespace detail {

struct DescriptorTypeNames {
    static constexpr std::string_view vulkan_type = "DescriptorType";
    static std::optional<std::string_view> name(VkDescriptorType type) noexcept {
        return descriptor_type_name(type);
    }
};

// Rejects with "Cannot convert from vk::DescriptorType::SAMPLER to
// DescriptorTypeBuffer".
template <class Self>
class RestrictedDescriptorType
    : public util::restricted::Restricted<Self, VkDescriptorType, DescriptorTypeNames> {
public:
    constexpr VkDescriptorType descriptor_type() const noexcept { return this->vulkan_value(); }

protected:
    constexpr explicit RestrictedDescriptorType(VkDescriptorType type) noexcept
        : RestrictedDescriptorType::Restricted(type) {}
};

}  // namespace detail

}  // namespace brindok_core::descriptor::descriptor_type
