/*
 * Turns image layout values into readable names and builds the message for a layout that a
 * narrower type cannot accept. The message builder asks the name lookup first and falls back to
 * the plain number, so it has an answer for every value. Neither function keeps state between
 * calls.
 */
#include "brindok_core/resource/image/layout.hpp"

#include <utility>

namespace brindok_core::resource::image::params {

// Searches a fixed table from front to back. The names are string literals, so the returned view
// stays valid for the whole program and callers need not copy it.
std::optional<std::string_view> image_layout_name(VkImageLayout layout) noexcept {
    // One name per value; for aliased values the one the library's
    // restricted layouts use.
    static constexpr std::pair<VkImageLayout, std::string_view> names[] = {
        {VK_IMAGE_LAYOUT_UNDEFINED, "UNDEFINED"},
        {VK_IMAGE_LAYOUT_GENERAL, "GENERAL"},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, "COLOR_ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, "DEPTH_STENCIL_ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, "DEPTH_STENCIL_READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, "SHADER_READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, "TRANSFER_SRC_OPTIMAL"},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, "TRANSFER_DST_OPTIMAL"},
        {VK_IMAGE_LAYOUT_PREINITIALIZED, "PREINITIALIZED"},
        {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
         "DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
         "DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, "DEPTH_ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, "DEPTH_READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL, "STENCIL_ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL, "STENCIL_READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, "READ_ONLY_OPTIMAL"},
        {VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, "ATTACHMENT_OPTIMAL"},
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, "PRESENT_SRC_KHR"},
        {VK_IMAGE_LAYOUT_VIDEO_DECODE_DST_KHR, "VIDEO_DECODE_DST_KHR"},
        {VK_IMAGE_LAYOUT_VIDEO_DECODE_SRC_KHR, "VIDEO_DECODE_SRC_KHR"},
        {VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR, "VIDEO_DECODE_DPB_KHR"},
        {VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR, "SHARED_PRESENT_KHR"},
        {VK_IMAGE_LAYOUT_FRAGMENT_DENSITY_MAP_OPTIMAL_EXT, "FRAGMENT_DENSITY_MAP_OPTIMAL_EXT"},
        {VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV, "SHADING_RATE_OPTIMAL_NV"},
        {static_cast<VkImageLayout>(1000299000), "VIDEO_ENCODE_DST_KHR"},
        {static_cast<VkImageLayout>(1000299001), "VIDEO_ENCODE_SRC_KHR"},
        {static_cast<VkImageLayout>(1000299002), "VIDEO_ENCODE_DPB_KHR"},
        {VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT, "ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT"},
    };
    for (const auto& [value, name] : names) {
        // The first match wins, so a second entry with an equal value, such as an alias, would
        // never be reached.
        if (value == layout) return name;
    }
    // A value absent from the table is an ordinary outcome, not an error; a layout added to Vulkan
    // later lands here until it gets an entry.
    return std::nullopt;
}

namespace detail {

// `type_name` is the target of the failed conversion and is inserted unchanged. For
// VK_IMAGE_LAYOUT_GENERAL and a type name of "Target" the text is "Cannot convert from
// vk::ImageLayout::GENERAL to Target".
std::string layout_rejection(VkImageLayout layout, std::string_view type_name) {
    if (const auto name = image_layout_name(layout)) {
        return ::fmt::format("Cannot convert from vk::ImageLayout::{} to {}", *name, type_name);
    }
    // Without a name the number takes its place, so an unlisted value of 12345 reads
    // "vk::ImageLayout::12345". The cast gives the formatter a plain integer instead of the enum.
    return ::fmt::format("Cannot convert from vk::ImageLayout::{} to {}",
                         static_cast<std::int32_t>(layout), type_name);
}

}  // namespace detail

}  // namespace brindok_core::resource::image::params
