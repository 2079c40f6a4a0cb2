// Restricted enumerations: a Vulkan enumeration cut down to the values valid
// in one place (a render pass's final layout, the descriptor types of a
// buffer write, the address modes of a clamped sampler). Each member has the
// value of its Vulkan enumerant, so the conversion to the Vulkan type is the
// identity; the conversion from it accepts only the members and names the
// rejected value otherwise.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindok_core/util/fmt.hpp"

namespace brindok_core::util::restricted {

// "Cannot convert from vk::<vulkan_type>::<name> to <type_name>"; a value
// without a name is written as its decimal number.
std::string conversion_error(std::string_view vulkan_type, std::optional<std::string_view> name,
                             std::int32_t value, std::string_view type_name);

// The base of a restricted enumeration `Self` over the Vulkan enumeration
// `Vk`. `Self` declares its `enum Value` (each enumerator set to its Vulkan
// value), `type_name`, the list `members` and a public constructor from
// `Value`. `Names` says how `Vk` is written: `vulkan_type` ("ImageLayout")
// and `name(Vk)`, the enumerant's name without its prefix, none for a value
// the headers do not name.
template <class Self, class Vk, class Names>
class Restricted {
public:
    using vulkan_enum = Vk;
    using names = Names;

    [[nodiscard]] static std::expected<Self, std::string> from(Vk value) {
        for (const auto member : Self::members) {
            if (static_cast<Vk>(member) == value) return Self(member);
        }
        return std::unexpected(conversion_error(Names::vulkan_type, Names::name(value),
                                                static_cast<std::int32_t>(value), Self::type_name));
    }

    constexpr operator Vk() const noexcept { return value_; }
    constexpr auto value() const noexcept { return static_cast<typename Self::Value>(value_); }
    std::string_view name() const noexcept { return *Names::name(value_); }

    friend constexpr bool operator==(Self a, Self b) noexcept { return a.value_ == b.value_; }

protected:
    constexpr explicit Restricted(Vk value) noexcept : value_(value) {}
    constexpr Vk vulkan_value() const noexcept { return value_; }

private:
    Vk value_;
};

template <class T>
concept RestrictedEnum =
    requires {
        typename T::vulkan_enum;
        typename T::names;
    } && std::derived_from<T, Restricted<T, typename T::vulkan_enum, typename T::names>>;

}  // namespace brindok_core::util::restricted

// `{}` and `{:?}`: the member's name ("PRESENT_SRC_KHR").
template <brindok_core::util::restricted::RestrictedEnum T>
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(T restricted, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", restricted.name());
    }
};
