// Formatting helpers shared by the whole library: handle and UUID renderings,
// packed versions, and the pieces every object's debug rendering is built of.
//
// Inside namespace brindok_core::util the name `fmt` means this namespace;
// the {fmt} library is spelled `::fmt` there.
#pragma once

// The library is C++23 throughout (std::expected, std::to_underlying, …).
// g++ 12 reports -std=c++23 as 202100L.
#if __cplusplus <= 202002L
#error "brindok_core needs C++23: compile with -std=c++23 (g++ 12, or clang 17 or later)"
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt_engine.hpp"
#include "brindok_core/util/object_type.hpp"

namespace brindok_core::util::fmt {

// Called once by the harness after the logger is installed; the library is
// built with its own log output disabled, so it writes nothing.
void log_brindok_debug_info();

// Base of the library's formatters: accepts `{}` and `{:?}` and remembers
// which one was asked for in `debug`.
struct DisplayDebugFormatter {
    bool debug = false;

    constexpr auto parse(::fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') ctx.on_error("expected {} or {:?}");
        return it;
    }
};

// A value of one of Vulkan's own types (`VkResult`, `VkMemoryType`, …) in
// the library's rendering. The library renders Vulkan's types only through
// it and specialises no `fmt::formatter` of a Vulkan type, which is the
// program's to define; `brindok_core/fmt/vulkan.hpp` gives the library's as
// those formatters for a program that wants them.
template <class T>
struct VkValue {
    const T& value;
};

// A handle ready for rendering as "<DEVICE 0x1f00>".
struct HandleFormat {
    VkObjectType type;
    std::uint64_t value;
};

template <VulkanHandle H>
HandleFormat format_handle(H handle) noexcept {
    return {object_type_of<H>, handle_bits(handle)};
}

// A Vulkan packed version: major in bits 22-31, minor in 12-21, patch in 0-11.
class VkVersion {
public:
    constexpr VkVersion() = default;
    constexpr explicit VkVersion(std::uint32_t value) noexcept : value_(value) {}

    // No range checks: out-of-range parts spill into their neighbours.
    static constexpr VkVersion create(std::uint32_t major, std::uint32_t minor,
                                      std::uint32_t patch) noexcept {
        return VkVersion((major << 22) | (minor << 12) | patch);
    }
    static constexpr VkVersion from(std::uint32_t value) noexcept { return VkVersion(value); }

    constexpr std::uint32_t value() const noexcept { return value_; }
    constexpr std::uint32_t major() const noexcept { return value_ >> 22; }
    constexpr std::uint32_t minor() const noexcept { return (value_ >> 12) & 0x3ff; }
    constexpr std::uint32_t patch() const noexcept { return value_ & 0xfff; }

    friend constexpr auto operator<=>(VkVersion, VkVersion) = default;

private:
    std::uint32_t value_ = 0;
};

// 16 bytes ready for rendering as "00010203-0405-0607-0809-0a0b0c0d0e0f".
struct UuidFormat {
    std::array<std::uint8_t, 16> bytes;
};

inline UuidFormat format_uuid(std::span<const std::uint8_t, 16> bytes) noexcept {
    UuidFormat uuid{};
    std::ranges::copy(bytes, uuid.bytes.begin());
    return uuid;
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

template <class Out>
Out write_text(Out out, std::string_view text) {
    return std::copy(text.begin(), text.end(), out);
}

}  // namespace detail

// Writes one value as a field of a debug record: handles as "<TYPE 0x…>",
// numbers and booleans plainly, enumerations without a formatter as their
// number, text quoted, other raw pointers (a Vulkan structure's `pNext` and
// array fields) as their address ("0x0" when null), optionals as "None" /
// "Some(…)", lists as "[a, b]", Vulkan's types the library renders as their
// `VkValue`, everything else with its own `{:?}`.
template <class Out, class T>
Out write_debug(Out out, const T& value) {
    if constexpr (VulkanHandle<T>) {
        return ::fmt::format_to(out, "{:?}", format_handle(value));
    } else if constexpr (::fmt::has_formatter<VkValue<T>, ::fmt::format_context>::value) {
        return ::fmt::format_to(out, "{:?}", VkValue<T>{value});
    } else if constexpr (detail::IsOptional<T>::value) {
        if (!value) return detail::write_text(out, "None");
        out = detail::write_text(out, "Some(");
        out = write_debug(out, *value);
        return detail::write_text(out, ")");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return ::fmt::format_to(out, "{}", value);
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (::fmt::has_formatter<T, ::fmt::format_context>::value) {
            return ::fmt::format_to(out, "{}", value);
        } else {
            return ::fmt::format_to(out, "{}", std::to_underlying(value));
        }
    } else if constexpr (detail::StringLike<T>) {
        return ::fmt::format_to(out, "{:?}", std::string_view(value));
    } else if constexpr (std::is_pointer_v<T>) {
        return ::fmt::format_to(out, "{}", ::fmt::ptr(value));
    } else if constexpr (std::ranges::input_range<const T> &&
                         !::fmt::has_formatter<T, ::fmt::format_context>::value) {
        out = detail::write_text(out, "[");
        bool first = true;
        for (const auto& item : value) {
            if (!first) out = detail::write_text(out, ", ");
            first = false;
            out = write_debug(out, item);
        }
        return detail::write_text(out, "]");
    } else {
        return ::fmt::format_to(out, "{:?}", value);
    }
}

// Builds the debug rendering of an object: "Fence { device: …, fence: … }",
// the type name alone when there are no fields. Fields go through
// `write_debug`.
//
//     return debug_record(ctx.out(), "Fence")
//         .field("device", fence.device())
//         .field("fence", fence.vutex())
//         .finish();
template <class Out>
class DebugRecord {
public:
    DebugRecord(Out out, std::string_view type_name) : out_(detail::write_text(out, type_name)) {}

    template <class T>
    DebugRecord& field(std::string_view name, const T& value) {
        out_ = detail::write_text(out_, first_ ? " { " : ", ");
        first_ = false;
        out_ = detail::write_text(out_, name);
        out_ = detail::write_text(out_, ": ");
        out_ = write_debug(out_, value);
        return *this;
    }

    Out finish() {
        if (!first_) out_ = detail::write_text(out_, " }");
        return out_;
    }

private:
    Out out_;
    bool first_ = true;
};

template <class Out>
DebugRecord<Out> debug_record(Out out, std::string_view type_name) {
    return DebugRecord<Out>(out, type_name);
}

}  // namespace brindok_core::util::fmt

template <>
struct fmt::formatter<brindok_core::util::fmt::HandleFormat>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::util::fmt::HandleFormat& handle,
                                         fmt::format_context& ctx) const;
};

// "v1.2.0" for `{}` and `{:?}`.
template <>
struct fmt::formatter<brindok_core::util::fmt::VkVersion>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkVersion version, fmt::format_context& ctx) const;
};

template <>
struct fmt::formatter<brindok_core::util::fmt::UuidFormat>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::util::fmt::UuidFormat& uuid,
                                         fmt::format_context& ctx) const;
};
