// What a sampler is made from: a general sampler, or one of the two kinds
// Vulkan restricts (unnormalized-coordinate and subsampled samplers), for
// which only the settings those kinds may vary are asked for and the rest
// are filled with the values Vulkan requires.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/restricted.hpp"

namespace brindok_core::descriptor::sampler::params {

// The enumerant's name without VK_SAMPLER_ADDRESS_MODE_ ("CLAMP_TO_EDGE");
// none for a value the headers do not name.
std::optional<std::string_view> address_mode_name(VkSamplerAddressMode mode) noexcept;

namespace detail {

struct AddressModeNames {
    static constexpr std::string_view vulkan_type = "SamplerAddressMode";
    static std::optional<std::string_view> name(VkSamplerAddressMode mode) noexcept {
        return address_mode_name(mode);
    }
};

}  // namespace detail

// The address modes the restricted kinds allow (see util/restricted.hpp).
// `from` rejects with "Cannot convert from vk::SamplerAddressMode::REPEAT to
// AddressModeClamp".
class AddressModeClamp
    : public util::restricted::Restricted<AddressModeClamp, VkSamplerAddressMode,
                                          detail::AddressModeNames> {
public:
    enum Value : std::int32_t {
        CLAMP_TO_EDGE = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        CLAMP_TO_BORDER = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
    };
    static constexpr std::string_view type_name = "AddressModeClamp";
    static constexpr Value members[] = {CLAMP_TO_EDGE, CLAMP_TO_BORDER};

    constexpr AddressModeClamp(Value value) noexcept
        : Restricted(static_cast<VkSamplerAddressMode>(value)) {}

    constexpr VkSamplerAddressMode address_mode() const noexcept { return vulkan_value(); }
};

class SamplerCreateInfo {
public:
    // Unnormalized coordinates: one filter for both, no mipmaps, no
    // anisotropy or compare, clamped U and V.
    struct Unnormalized {
        VkFilter filter;
        std::array<AddressModeClamp, 2> address_mode;  // U, V
    };
    // For subsampled images: the same restrictions with normalized
    // coordinates.
    struct Subsampled {
        VkFilter filter;
        std::array<AddressModeClamp, 2> address_mode;  // U, V
    };
    struct Generic {
        VkFilter min_filter;
        VkFilter mag_filter;
        VkSamplerMipmapMode mipmap_mode;
        std::array<VkSamplerAddressMode, 3> address_mode;  // U, V, W
        float mip_lod_bias;
        // Given: anisotropic filtering with this maximum.
        std::optional<float> max_anisotropy;
        // Given: depth comparison with this operator.
        std::optional<VkCompareOp> compare_op;
        float min_lod;
        // Raised to `min_lod` when below it (or not a number).
        float max_lod;
        // None: VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK.
        std::optional<VkBorderColor> border_color;
    };
    using Inner = std::variant<Unnormalized, Subsampled, Generic>;

    template <class V>
        requires std::is_constructible_v<Inner, V&&>
    constexpr SamplerCreateInfo(V&& info) noexcept : inner_(std::forward<V>(info)) {}

    constexpr const Inner& inner() const noexcept { return inner_; }

    // The filled create info; every field not set by the kind is zero.
    VkSamplerCreateInfo to_vk() const noexcept;
    explicit operator VkSamplerCreateInfo() const noexcept { return to_vk(); }

private:
    Inner inner_;
};

using SamplerCreateInfoInner = SamplerCreateInfo::Inner;

}  // namespace brindok_core::descriptor::sampler::params

// "SamplerCreateInfo(Unnormalized { filter: 1, address_mode: [CLAMP_TO_EDGE, CLAMP_TO_BORDER] })"
template <>
struct fmt::formatter<brindok_core::descriptor::sampler::params::SamplerCreateInfo>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(const brindok_core::descriptor::sampler::params::SamplerCreateInfo& info,
                                         fmt::format_context& ctx) const;
};
