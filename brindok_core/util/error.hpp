// The one way to declare the library's error enumerations.
//
// Plain enumerations:
//
//     BRINDOK_ERROR_ENUM(SwapchainError,
//         BRINDOK_ERROR_CODES_OF(vkCreateSwapchainKHR, vkGetSwapchainImagesKHR),
//         (SwapchainRetired, "Swapchain is retired and can no longer be used"));
//
// BRINDOK_ERROR_CODES_OF gives a variant for each error code the registry
// lists for the named commands (see below). A variant written as `(CODE)`
// stands for the Vulkan result `VK_CODE`; one written as `(Name, "text")` is
// not a code and displays the given text.
// The result is a one-byte class-enumeration with:
//   SwapchainError::ERROR_SURFACE_LOST_KHR   the variants (an unscoped enum `Value`)
//   SwapchainError::from(VkResult)           listed code -> variant; any other
//       code stops with "internal error: entered unreachable code: Cannot
//       create SwapchainError from <description>"
//   e.value(), e.name(), e.code()            for switch, debug and the raw code
//   SwapchainError::commands                 the commands named for its codes
//   `{}`  the code's description, or the variant's text
//   `{:?}` the variant's name
//
// Enumerations with payload variants are a `PayloadError` over such an
// enumeration and `Payload<Tag, T>` alternatives (see below).
//
// An operation that cannot fail still names its error type:
// BRINDOK_EMPTY_ERROR(SubpassDescriptionError) declares one without values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/generated/error_codes.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/vk_result.hpp"

namespace brindok_core::util::error {

// One variant of an error enumeration: its name, the Vulkan code it stands
// for (none for other failures), and the display text of a non-code variant.
struct VariantInfo {
    std::string_view name;
    std::optional<VkResult> code;
    std::string_view text;
};

// Stops with "internal error: entered unreachable code: Cannot create
// <type_name> from <description of result>".
[[noreturn]] void stop_unlisted_result(std::string_view type_name, VkResult result);

// Position of the variant listing `result`; stops if none does.
inline std::size_t variant_index_or_stop(std::span<const VariantInfo> variants,
                                         std::string_view type_name, VkResult result) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].code == result) return i;
    }
    stop_unlisted_result(type_name, result);
}

// What BRINDOK_ERROR_ENUM declares.
template <class E>
concept ErrorEnum = requires(const E& error) {
    { E::type_name } -> std::convertible_to<std::string_view>;
    { E::variants[0] } -> std::convertible_to<VariantInfo>;
    { error.info() } -> std::same_as<const VariantInfo&>;
};

// Renders one variant of an error enumeration: `{:?}` (`debug`) its name,
// `{}` its code's description or its text. Every enumeration's formatter
// comes here, so none compiles a rendering of its own.
::fmt::format_context::iterator format_variant(const VariantInfo& info, bool debug, ::fmt::format_context& ctx);

// A payload variant of a PayloadError. `Tag` gives the variant's name
// (`static constexpr std::string_view name`) and, when its display is a
// fixed text, `static constexpr std::string_view text`; without one the
// display is the payload's own `{}`. Debug renders "Name(<payload debug>)".
template <class Tag, class T>
struct Payload {
    using tag = Tag;
    T value;
};

// An error enumeration whose variants are the code variants of `Codes` (a
// BRINDOK_ERROR_ENUM) and the payload variants `Payloads...`:
//
//     BRINDOK_ERROR_ENUM(InstanceErrorCode, (ERROR_OUT_OF_HOST_MEMORY), …);
//     struct LoadErrorTag {
//         static constexpr std::string_view name = "LoadError";
//         static constexpr std::string_view text = "Instance load error.";
//     };
//     using LoadError = util::error::Payload<LoadErrorTag, std::vector<std::string>>;
//
//     class InstanceError
//         : public util::error::PayloadError<InstanceError, InstanceErrorCode, LoadError> {
//     public:
//         using PayloadError::PayloadError;
//         static constexpr std::string_view type_name = "InstanceError";
//     };
//
// `InstanceError::from(result)` stops naming "InstanceError" for unlisted
// codes; the renderings follow the same rules as the plain enumerations.
template <class Self, ErrorEnum Codes, class... Payloads>
class PayloadError {
public:
    using Code = Codes;
    using Variant = std::variant<Codes, Payloads...>;

    PayloadError(Codes code) noexcept : variant_(code) {}
    PayloadError(typename Codes::Value code) noexcept : variant_(Codes(code)) {}
    template <class P>
        requires(std::same_as<std::remove_cvref_t<P>, Payloads> || ...)
    PayloadError(P&& payload) : variant_(std::forward<P>(payload)) {}

    [[nodiscard]] static Self from(VkResult result) {
        return Self(Codes(static_cast<typename Codes::Value>(
            variant_index_or_stop(Codes::variants, Self::type_name, result))));
    }

    const Variant& variant() const noexcept { return variant_; }

    // The code variant, if this is one.
    std::optional<Codes> code() const noexcept {
        if (const Codes* code = std::get_if<Codes>(&variant_)) return *code;
        return std::nullopt;
    }
    template <class P>
    const P* payload() const noexcept {
        return std::get_if<P>(&variant_);
    }

    friend bool operator==(const Self& error, typename Codes::Value code) noexcept {
        return error.code() == Codes(code);
    }

private:
    Variant variant_;
};

template <class E>
concept PayloadErrorEnum = requires(const E& error) {
    typename E::Code;
    error.variant();
    { E::type_name } -> std::convertible_to<std::string_view>;
};

}  // namespace brindok_core::util::error

#define BRINDOK_ERROR_PARENS ()
#define BRINDOK_ERROR_EXPAND(...) \
    BRINDOK_ERROR_EXPAND3(BRINDOK_ERROR_EXPAND3(BRINDOK_ERROR_EXPAND3(__VA_ARGS__)))
#define BRINDOK_ERROR_EXPAND3(...) \
    BRINDOK_ERROR_EXPAND2(BRINDOK_ERROR_EXPAND2(BRINDOK_ERROR_EXPAND2(__VA_ARGS__)))
#define BRINDOK_ERROR_EXPAND2(...) \
    BRINDOK_ERROR_EXPAND1(BRINDOK_ERROR_EXPAND1(BRINDOK_ERROR_EXPAND1(__VA_ARGS__)))
#define BRINDOK_ERROR_EXPAND1(...) __VA_ARGS__
#define BRINDOK_ERROR_FOR_EACH(macro, ...) \
    __VA_OPT__(BRINDOK_ERROR_EXPAND(BRINDOK_ERROR_FOR_EACH_NEXT(macro, __VA_ARGS__)))
#define BRINDOK_ERROR_FOR_EACH_NEXT(macro, item, ...) \
    macro item __VA_OPT__(BRINDOK_ERROR_FOR_EACH_AGAIN BRINDOK_ERROR_PARENS(macro, __VA_ARGS__))
#define BRINDOK_ERROR_FOR_EACH_AGAIN() BRINDOK_ERROR_FOR_EACH_NEXT
#define BRINDOK_ERROR_FIRST(first, ...) first

// The codes of the Vulkan commands an enumeration serves, from the registry:
// BRINDOK_ERROR_CODES_OF(vkCreateFence, vkWaitForFences) stands for the
// variants of every error code either command may return (in command order,
// each once, aliases by the name they alias), less the codes the declaration
// writes itself, which keep their place and spelling. It also names the
// commands, for the enumeration's `commands`. The lists are generated from
// vk.xml and the library's declarations (codegen/generate_vk.py); a
// command list no declaration of the library has does not compile.
#define BRINDOK_ERROR_CODES_OF(...) \
    BRINDOK_ERROR_PICK(__VA_ARGS__, BRINDOK_ERROR_KEY8, BRINDOK_ERROR_KEY7, BRINDOK_ERROR_KEY6, \
                       BRINDOK_ERROR_KEY5, BRINDOK_ERROR_KEY4, BRINDOK_ERROR_KEY3, BRINDOK_ERROR_KEY2, \
                       BRINDOK_ERROR_KEY1, )(__VA_ARGS__)
#define BRINDOK_ERROR_PICK(_1, _2, _3, _4, _5, _6, _7, _8, key, ...) key
#define BRINDOK_ERROR_KEY1(a) BRINDOK_ERROR_CODES_##a
#define BRINDOK_ERROR_KEY2(a, b) BRINDOK_ERROR_CODES_##a##__##b
#define BRINDOK_ERROR_KEY3(a, b, c) BRINDOK_ERROR_CODES_##a##__##b##__##c
#define BRINDOK_ERROR_KEY4(a, b, c, d) BRINDOK_ERROR_CODES_##a##__##b##__##c##__##d
#define BRINDOK_ERROR_KEY5(a, b, c, d, e) BRINDOK_ERROR_CODES_##a##__##b##__##c##__##d##__##e
#define BRINDOK_ERROR_KEY6(a, b, c, d, e, f) BRINDOK_ERROR_CODES_##a##__##b##__##c##__##d##__##e##__##f
#define BRINDOK_ERROR_KEY7(a, b, c, d, e, f, g) \
    BRINDOK_ERROR_CODES_##a##__##b##__##c##__##d##__##e##__##f##__##g
#define BRINDOK_ERROR_KEY8(a, b, c, d, e, f, g, h) \
    BRINDOK_ERROR_CODES_##a##__##b##__##c##__##d##__##e##__##f##__##g##__##h

// A generated list starts with `(BRINDOK_ERROR_SERVES, "vkA", …)`: the item
// that names the commands. It is no variant; BRINDOK_ERROR_CHOOSE tells it
// from the others by its first word.
#define BRINDOK_ERROR_SECOND(a, b, ...) b
#define BRINDOK_ERROR_SECOND_OF(...) BRINDOK_ERROR_SECOND(__VA_ARGS__)
#define BRINDOK_ERROR_PROBE_BRINDOK_ERROR_SERVES ~, 1
#define BRINDOK_ERROR_IS_SERVES(name) BRINDOK_ERROR_SECOND_OF(BRINDOK_ERROR_PROBE_##name, 0, )
#define BRINDOK_ERROR_STRIP(...) __VA_ARGS__
#define BRINDOK_ERROR_CHOOSE(name, serves, other) BRINDOK_ERROR_CHOOSE_(BRINDOK_ERROR_IS_SERVES(name), serves, other)
#define BRINDOK_ERROR_CHOOSE_(is_serves, serves, other) BRINDOK_ERROR_CHOOSE__(is_serves, serves, other)
#define BRINDOK_ERROR_CHOOSE__(is_serves, serves, other) BRINDOK_ERROR_CHOOSE_##is_serves(serves, other)
#define BRINDOK_ERROR_CHOOSE_1(serves, other) BRINDOK_ERROR_STRIP serves
#define BRINDOK_ERROR_CHOOSE_0(serves, other) BRINDOK_ERROR_STRIP other

#define BRINDOK_ERROR_ENUMERATOR(name, ...) BRINDOK_ERROR_CHOOSE(name, (), (name,))
// `x` for a `(CODE)` variant and for the commands, nothing for a
// `(Name, "text")` variant.
#define BRINDOK_ERROR_CODE_MARK(name, ...) \
    BRINDOK_ERROR_CHOOSE(name, (x), (BRINDOK_ERROR_FIRST(__VA_OPT__(, ) x)))
// The command names of the commands item, nothing for a variant.
#define BRINDOK_ERROR_COMMAND_NAMES(name, ...) BRINDOK_ERROR_CHOOSE(name, (__VA_ARGS__, ), ())
// The codes every command with a result may return, whatever its own list
// says: the registry lists VK_ERROR_UNKNOWN and VK_ERROR_VALIDATION_FAILED_EXT
// for nearly every such command since 1.3.240 (the earlier registries only
// for two), and drivers do return them (lavapipe answers a damaged shader
// with VK_ERROR_UNKNOWN). An enumeration with at least one code variant
// serves a command, so it gets them after its own variants.
#define BRINDOK_ERROR_ANY_COMMAND_CODES (ERROR_UNKNOWN), (ERROR_VALIDATION_FAILED_EXT)
// The variants as declared, then, when one of them is a code, the codes above.
// The marks are expanded before BRINDOK_ERROR_IF_CODES_ sees them, so its
// __VA_OPT__ tests what they expanded to.
#define BRINDOK_ERROR_ALL_VARIANTS(...) \
    __VA_ARGS__ BRINDOK_ERROR_IF_CODES(BRINDOK_ERROR_FOR_EACH(BRINDOK_ERROR_CODE_MARK, __VA_ARGS__))
#define BRINDOK_ERROR_IF_CODES(...) BRINDOK_ERROR_IF_CODES_(__VA_ARGS__)
#define BRINDOK_ERROR_IF_CODES_(...) __VA_OPT__(, BRINDOK_ERROR_ANY_COMMAND_CODES)
#define BRINDOK_ERROR_FOR_EACH_VARIANT(macro, ...) \
    BRINDOK_ERROR_FOR_EACH_VARIANT_(macro, BRINDOK_ERROR_ALL_VARIANTS(__VA_ARGS__))
#define BRINDOK_ERROR_FOR_EACH_VARIANT_(macro, ...) BRINDOK_ERROR_FOR_EACH(macro, __VA_ARGS__)
// `(CODE)` -> code VK_CODE, no text; `(Name, "text")` -> no code, the text.
#define BRINDOK_ERROR_VARIANT(name, ...) BRINDOK_ERROR_CHOOSE(name, (), (BRINDOK_ERROR_VARIANT_INFO(name, __VA_ARGS__)))
#define BRINDOK_ERROR_VARIANT_INFO(name, ...)                                                 \
    ::brindok_core::util::error::VariantInfo{                                                 \
        #name,                                                                                \
        BRINDOK_ERROR_FIRST(__VA_OPT__(std::nullopt, ) std::optional<VkResult>(VK_##name)),   \
        BRINDOK_ERROR_FIRST(__VA_ARGS__ __VA_OPT__(, ) std::string_view{})},

#define BRINDOK_ERROR_ENUM(Name, ...)                                                         \
    class Name {                                                                              \
    public:                                                                                   \
        enum Value : std::uint8_t { BRINDOK_ERROR_FOR_EACH_VARIANT(BRINDOK_ERROR_ENUMERATOR, __VA_ARGS__) }; \
        static constexpr std::string_view type_name = #Name;                                  \
        static constexpr ::brindok_core::util::error::VariantInfo variants[] = {             \
            BRINDOK_ERROR_FOR_EACH_VARIANT(BRINDOK_ERROR_VARIANT, __VA_ARGS__)};              \
        static constexpr std::string_view command_list_[] = {                                 \
            BRINDOK_ERROR_FOR_EACH(BRINDOK_ERROR_COMMAND_NAMES, __VA_ARGS__) std::string_view{}}; \
        /* The commands named with BRINDOK_ERROR_CODES_OF; none for a list */                 \
        /* written out. */                                                                    \
        static constexpr std::span<const std::string_view> commands{command_list_,            \
                                                                    std::size(command_list_) - 1}; \
                                                                                              \
        constexpr Name(Value value) noexcept : value_(value) {}                               \
        [[nodiscard]] static Name from(VkResult result) {                                     \
            return Name(static_cast<Value>(                                                   \
                ::brindok_core::util::error::variant_index_or_stop(variants, type_name, result))); \
        }                                                                                     \
                                                                                              \
        constexpr Value value() const noexcept { return value_; }                             \
        constexpr const ::brindok_core::util::error::VariantInfo& info() const noexcept {     \
            return variants[value_];                                                          \
        }                                                                                     \
        constexpr std::string_view name() const noexcept { return info().name; }              \
        constexpr std::optional<VkResult> code() const noexcept { return info().code; }       \
        friend constexpr bool operator==(Name, Name) noexcept = default;                      \
                                                                                              \
    private:                                                                                  \
        Value value_;                                                                         \
    }

// The error type of an operation that cannot fail: a class with no values
// (none can be constructed). Like every error enumeration it converts from a
// VkResult, and since it lists no code, every code takes the unlisted-code
// stop naming the type.
#define BRINDOK_EMPTY_ERROR(Name)                                                             \
    class Name {                                                                              \
    public:                                                                                   \
        static constexpr std::string_view type_name = #Name;                                  \
        Name() = delete;                                                                      \
        [[noreturn]] static Name from(VkResult result) {                                      \
            ::brindok_core::util::error::stop_unlisted_result(type_name, result);             \
        }                                                                                     \
    }

// A variant on its own renders as the enumeration value it describes, so
// that a caller who renders errors of many enumerations (a stop) can render
// all of them through this one formatter.
template <>
struct fmt::formatter<brindok_core::util::error::VariantInfo> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::util::error::VariantInfo& info,
                                         fmt::format_context& ctx) const;
};

template <brindok_core::util::error::ErrorEnum E>
struct fmt::formatter<E> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const E& error, fmt::format_context& ctx) const {
        return brindok_core::util::error::format_variant(error.info(), debug, ctx);
    }
};

namespace brindok_core::util::error {

// The renderings of a PayloadError: a code variant as `format_variant`, a
// payload variant `{:?}` "Name(<payload debug>)" and `{}` its tag's text or
// the payload's own display. The library's non-template errors instantiate
// it once, in their source files, behind formatters declared in their
// headers; a template error (over an allocator's error) renders through the
// formatter below. Its head is unconstrained (checked inside), so the
// instances compiled into the library have one name in g++ and clang.
template <class E>
::fmt::format_context::iterator format_payload_error(const E& error, bool debug, ::fmt::format_context& ctx) {
    static_assert(PayloadErrorEnum<E>, "format_payload_error renders payload error enumerations");
    return std::visit(
        [&](const auto& alternative) -> ::fmt::format_context::iterator {
            using A = std::remove_cvref_t<decltype(alternative)>;
            if constexpr (std::same_as<A, typename E::Code>) {
                return format_variant(alternative.info(), debug, ctx);
            } else {
                using Tag = typename A::tag;
                if (debug) {
                    auto out = ::fmt::format_to(ctx.out(), "{}(", Tag::name);
                    out = util::fmt::write_debug(out, alternative.value);
                    return ::fmt::format_to(out, ")");
                }
                if constexpr (requires { Tag::text; }) {
                    return ::fmt::format_to(ctx.out(), "{}", Tag::text);
                } else {
                    return ::fmt::format_to(ctx.out(), "{}", alternative.value);
                }
            }
        },
        error.variant());
}

}  // namespace brindok_core::util::error

template <brindok_core::util::error::PayloadErrorEnum E>
struct fmt::formatter<E> : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const E& error, fmt::format_context& ctx) const {
        return brindok_core::util::error::format_payload_error(error, debug, ctx);
    }
};
