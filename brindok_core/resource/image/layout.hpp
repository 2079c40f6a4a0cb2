// Image layouts restricted to the ones valid in one place: a render pass's
// final layout, an attachment reference's layout, the layout of a cleared
// colour image. Each member has the value of its VkImageLayout, so the
// conversion to VkImageLayout is the identity; the conversion from it accepts
// only the members and names the rejected layout otherwise.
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

namespace brindok_core::resource::image::params {

// The enumerant's name without VK_IMAGE_LAYOUT_ ("PRESENT_SRC_KHR"); none
// for a value the headers do not name.
std::optional<std::string_view> image_layout_name(VkImageLayout layout) noexcept;

namespace detail {

// "Cannot convert from vk::ImageLayout::PRESENT_SRC_KHR to ImageLayoutAttachment";
// an unnamed layout is written as its decimal value.
std::string layout_rejection(VkImageLayout layout, std::string_view type_name);

template <class Self>
class RestrictedImageLayout {
public:
    [[nodiscard]] static std::expected<Self, std::string> from(VkImageLayout layout) {
        for (const auto member : Self::members) {
            if (static_cast<VkImageLayout>(member) == layout) return Self(member);
        }
        return std::unexpected(layout_rejection(layout, Self::type_name));
    }

    constexpr VkImageLayout layout() const noexcept { return layout_; }
    constexpr operator VkImageLayout() const noexcept { return layout_; }
    constexpr auto value() const noexcept { return static_cast<typename Self::Value>(layout_); }
    std::string_view name() const noexcept { return *image_layout_name(layout_); }

    friend constexpr bool operator==(Self a, Self b) noexcept { return a.layout_ == b.layout_; }

protected:
    constexpr explicit RestrictedImageLayout(VkImageLayout layout) noexcept : layout_(layout) {}

private:
    VkImageLayout layout_;
};

}  // namespace detail

// Every layout an image may be left in: all but UNDEFINED and PREINITIALIZED.
class ImageLayoutFinal : public detail::RestrictedImageLayout<ImageLayoutFinal> {
public:
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        COLOR_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        SHADER_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        TRANSFER_SRC_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        DEPTH_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
        DEPTH_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL,
        STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL,
        STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL,
        PRESENT_SRC_KHR = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
        SHADING_RATE_OPTIMAL_NV = VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT = VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };
    static constexpr std::string_view type_name = "ImageLayoutFinal";
    static constexpr Value members[] = {
        GENERAL, COLOR_ATTACHMENT_OPTIMAL, DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL, SHADER_READ_ONLY_OPTIMAL, TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL, DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, DEPTH_ATTACHMENT_OPTIMAL,
        DEPTH_READ_ONLY_OPTIMAL, STENCIL_ATTACHMENT_OPTIMAL, STENCIL_READ_ONLY_OPTIMAL,
        PRESENT_SRC_KHR, SHARED_PRESENT_KHR, SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };

    constexpr ImageLayoutFinal(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts an attachment may be used in during a subpass: not
// PRESENT_SRC_KHR, nor the separate depth and stencil layouts.
class ImageLayoutAttachment : public detail::RestrictedImageLayout<ImageLayoutAttachment> {
public:
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        COLOR_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        SHADER_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        TRANSFER_SRC_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
        SHADING_RATE_OPTIMAL_NV = VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT = VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };
    static constexpr std::string_view type_name = "ImageLayoutAttachment";
    static constexpr Value members[] = {
        GENERAL, COLOR_ATTACHMENT_OPTIMAL, DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_STENCIL_READ_ONLY_OPTIMAL, SHADER_READ_ONLY_OPTIMAL, TRANSFER_SRC_OPTIMAL,
        TRANSFER_DST_OPTIMAL, DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
        DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, SHARED_PRESENT_KHR, SHADING_RATE_OPTIMAL_NV,
        FRAGMENT_DENSITY_MAP_OPTIMAL_EXT,
    };

    constexpr ImageLayoutAttachment(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

// The layouts vkCmdClearColorImage accepts.
class ImageLayoutClearColorImage
    : public detail::RestrictedImageLayout<ImageLayoutClearColorImage> {
public:
    enum Value : std::int32_t {
        GENERAL = VK_IMAGE_LAYOUT_GENERAL,
        TRANSFER_DST_OPTIMAL = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        SHARED_PRESENT_KHR = VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR,
    };
    static constexpr std::string_view type_name = "ImageLayoutClearColorImage";
    static constexpr Value members[] = {GENERAL, TRANSFER_DST_OPTIMAL, SHARED_PRESENT_KHR};

    constexpr ImageLayoutClearColorImage(Value value) noexcept
        : RestrictedImageLayout(static_cast<VkImageLayout>(value)) {}
};

}  // namespace brindok_core::resource::image::params

// `{}` and `{:?}`: the member's name ("PRESENT_SRC_KHR").
template <class T>
    requires std::derived_from<T, brindok_core::resource::image::params::detail::RestrictedImageLayout<T>>
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(T layout, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", layout.name());
    }
};
