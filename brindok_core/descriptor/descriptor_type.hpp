// Descriptor types restricted to the ones that fit one kind of data: the
// types a layout binding needs no extra data for, and the image, buffer and
// texel-buffer types of a write. Each member has the value of its
// VkDescriptorType, so the conversion to VkDescriptorType is the identity;
// the conversion from it accepts only the members and names the rejected
// type otherwise.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::descriptor::descriptor_type {

// The enumerant's name without VK_DESCRIPTOR_TYPE_ ("UNIFORM_BUFFER"); none
// for a value the headers do not name.
std::optional<std::string_view> descriptor_type_name(VkDescriptorType type) noexcept;

namespace detail {

// "Cannot convert from vk::DescriptorType::SAMPLER to DescriptorTypeBuffer";
// an unnamed type is written as its decimal value.
std::string type_rejection(VkDescriptorType type, std::string_view type_name);

template <class Self>
class RestrictedDescriptorType {
public:
    [[nodiscard]] static std::expected<Self, std::string> from(VkDescriptorType type) {
        for (const auto member : Self::members) {
            if (static_cast<VkDescriptorType>(member) == type) return Self(member);
        }
        return std::unexpected(type_rejection(type, Self::type_name));
    }

    constexpr VkDescriptorType descriptor_type() const noexcept { return type_; }
    constexpr operator VkDescriptorType() const noexcept { return type_; }
    constexpr auto value() const noexcept { return static_cast<typename Self::Value>(type_); }
    std::string_view name() const noexcept { return *descriptor_type_name(type_); }

    friend constexpr bool operator==(Self a, Self b) noexcept { return a.type_ == b.type_; }

protected:
    constexpr explicit RestrictedDescriptorType(VkDescriptorType type) noexcept : type_(type) {}

private:
    VkDescriptorType type_;
};

}  // namespace detail

}  // namespace brindok_core::descriptor::descriptor_type

// `{}` and `{:?}`: the member's name ("UNIFORM_BUFFER").
template <class T>
    requires std::derived_from<
        T, brindok_core::descriptor::descriptor_type::detail::RestrictedDescriptorType<T>>
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(T type, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", type.name());
    }
};
