/*
 * Maps descriptor type values to their short names through a fixed table, which the restricted
 * descriptor types in the header use as their source of names.
 */
#include "brindok_core/descriptor/descriptor_type.hpp"

#include <utility>

namespace brindok_core::descriptor::descriptor_type {

// The returned view refers to a string literal, so it stays valid after the call and needs no
// owner.
std::optional<std::string_view> descriptor_type_name(VkDescriptorType type) noexcept {
    // One name per value: the core name where an extension's was promoted.
    static constexpr std::pair<VkDescriptorType, std::string_view> names[] = {
        {VK_DESCRIPTOR_TYPE_SAMPLER, "SAMPLER"},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, "COMBINED_IMAGE_SAMPLER"},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, "SAMPLED_IMAGE"},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, "STORAGE_IMAGE"},
        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, "UNIFORM_TEXEL_BUFFER"},
        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, "STORAGE_TEXEL_BUFFER"},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, "UNIFORM_BUFFER"},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, "STORAGE_BUFFER"},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, "UNIFORM_BUFFER_DYNAMIC"},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, "STORAGE_BUFFER_DYNAMIC"},
        {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, "INPUT_ATTACHMENT"},
        {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, "INLINE_UNIFORM_BLOCK"},
        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, "ACCELERATION_STRUCTURE_KHR"},
        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV, "ACCELERATION_STRUCTURE_NV"},
        {VK_DESCRIPTOR_TYPE_SAMPLE_WEIGHT_IMAGE_QCOM, "SAMPLE_WEIGHT_IMAGE_QCOM"},
        {VK_DESCRIPTOR_TYPE_BLOCK_MATCH_IMAGE_QCOM, "BLOCK_MATCH_IMAGE_QCOM"},
        {VK_DESCRIPTOR_TYPE_MUTABLE_EXT, "MUTABLE_EXT"},
    };
    // A linear search suits these values: the core types run from 0 to 10, but extension values
    // are far too large to index an array with.
    for (const auto& [value, name] : names) {
        if (value == type) return name;
    }
    // A type absent from the table ends up here, so a new descriptor type needs its own row to get
    // a name.
    return std::nullopt;
}

}  // namespace brindok_core::descriptor::descriptor_type
