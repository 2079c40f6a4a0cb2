/*
 * Builds the image and write records of a descriptor set update and prints the Vulkan structures
 * behind such records. `DescriptorSetWrite::create` turns a typed choice of data into the one flat
 * Vulkan structure, filling the type, the count and the pointer that fit the choice. Its result
 * borrows the caller's lists, and for an inline uniform block it also edits the caller's info
 * structure. The formatters are independent of this and only read the values given to them.
 */
#include "brindok_core/descriptor/set/update.hpp"

#include "brindok_core/descriptor/sampler/sampler.hpp"

namespace brindok_core::descriptor::set::update {

namespace {

// Merges several lambdas into one object whose call operator is overloaded, so that `std::visit`
// picks the lambda by the type of the active alternative. The types are deduced from the braces at
// the point of use.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Lives here and not in the header because `handle()` needs the full `Sampler` type, which the
// header only declares.
DescriptorImageInfo DescriptorImageInfo::create(const sampler::Sampler& sampler,
                                                const resource::image::view::ImageView& image_view,
                                                VkImageLayout image_layout) noexcept {
    // Only raw handles go into the record and no reference is taken, so the caller keeps the
    // sampler and the view alive.
    return DescriptorImageInfo(
        {.sampler = sampler.handle(), .imageView = image_view.handle(), .imageLayout = image_layout});
}

DescriptorSetWrite DescriptorSetWrite::create(VkDescriptorSet descriptor_set, std::uint32_t binding,
                                              std::uint32_t array_element,
                                              const DescriptorSetWriteData& data) noexcept {
    using Data = DescriptorSetWriteData;
    // Zeroing matters: each branch below sets only its own data pointer, and the others, along
    // with `pNext`, must stay null.
    VkWriteDescriptorSet raw{};
    raw.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    // Every alternative needs a lambda here; adding one to the variant without a matching case
    // stops the build.
    std::visit(
        Overloaded{
            [&](const Data::Image& image) {
                raw.descriptorType = image.descriptor_type;
                // The count comes from the list: three image infos written at `array_element` 2
                // fill elements 2, 3 and 4 of an array binding that has them.
                raw.descriptorCount = static_cast<std::uint32_t>(image.infos.size());
                // Points at the caller's array. The temporary view may end here, but the infos
                // themselves must outlive the write.
                raw.pImageInfo = util::transparent::transmute_slice(image.infos).data();
            },
            [&](const Data::Buffer& buffer) {
                raw.descriptorType = buffer.descriptor_type;
                raw.descriptorCount = static_cast<std::uint32_t>(buffer.infos.size());
                raw.pBufferInfo = util::transparent::transmute_slice(buffer.infos).data();
            },
            [&](const Data::TexelBuffer& texel_buffer) {
                raw.descriptorType = texel_buffer.descriptor_type;
                raw.descriptorCount = static_cast<std::uint32_t>(texel_buffer.buffer_views.size());
                // These are already plain Vulkan handles, so no reinterpretation of the list is
                // needed.
                raw.pTexelBufferView = texel_buffer.buffer_views.data();
            },
            [&](const Data::InlineUniformBlock& block) {
                // A mutable reference to the caller's structure, since the linking below writes to
                // the end of its chain.
                VkWriteDescriptorSetInlineUniformBlockEXT& info = block.info->raw();
                // The type is fixed by the alternative, so the caller does not choose one as for
                // the other kinds.
                raw.descriptorType = VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT;
                // For inline blocks Vulkan counts bytes.
                raw.descriptorCount = info.dataSize;
                // The write's own chain goes after the info's; the write
                // then starts with the info.
                auto* last = reinterpret_cast<VkBaseOutStructure*>(&info);
                while (last->pNext != nullptr) last = last->pNext;
                // `raw.pNext` is still null at this point, so the info's chain ends as it did
                // before. The order still counts: the old head must be stored at the tail before
                // the next line overwrites it. For an info with one extension X the result is
                // write, info, X.
                last->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(raw.pNext));
                // The write now holds the address of the caller's info; moving or destroying that
                // object would leave the chain dangling.
                raw.pNext = &info;
            },
        },
        data.variant());
    // The destination is the same for all kinds of data. For an inline block, Vulkan reads the
    // array element as a byte offset, in line with its byte count.
    raw.dstSet = descriptor_set;
    raw.dstBinding = binding;
    raw.dstArrayElement = array_element;
    return DescriptorSetWrite(raw);
}

}  // namespace brindok_core::descriptor::set::update

namespace {

using brindok_core::util::fmt::debug_record;

}  // namespace

// Offset and range are printed as the raw numbers held in the structure.
fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkDescriptorBufferInfo>>::format(
    brindok_core::util::fmt::VkValue<VkDescriptorBufferInfo> vk, fmt::format_context& ctx) const {
    const VkDescriptorBufferInfo& value = vk.value;
    return debug_record(ctx.out(), "VkDescriptorBufferInfo")
        .field("buffer", value.buffer)
        .field("offset", value.offset)
        .field("range", value.range)
        .finish();
}

// A null sampler is a normal value here: `with_immutable_sampler` produces it.
fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkDescriptorImageInfo>>::format(
    brindok_core::util::fmt::VkValue<VkDescriptorImageInfo> vk, fmt::format_context& ctx) const {
    const VkDescriptorImageInfo& value = vk.value;
    return debug_record(ctx.out(), "VkDescriptorImageInfo")
        .field("sampler", value.sampler)
        .field("imageView", value.imageView)
        .field("imageLayout", value.imageLayout)
        .finish();
}

// The label has no EXT suffix although the C++ type does, so search logs for the shorter name.
fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkWriteDescriptorSetInlineUniformBlockEXT>>::format(
    brindok_core::util::fmt::VkValue<VkWriteDescriptorSetInlineUniformBlockEXT> vk,
    fmt::format_context& ctx) const {
    const VkWriteDescriptorSetInlineUniformBlockEXT& value = vk.value;
    return debug_record(ctx.out(), "VkWriteDescriptorSetInlineUniformBlock")
        .field("pNext", value.pNext)
        .field("dataSize", value.dataSize)
        .field("pData", value.pData)
        .finish();
}

// Prints all three data pointers whatever the descriptor type. For a write made by `create` at
// most one of them is set, and for an inline block all are null, the data being reachable through
// `pNext`.
fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkWriteDescriptorSet>>::format(
    brindok_core::util::fmt::VkValue<VkWriteDescriptorSet> vk, fmt::format_context& ctx) const {
    const VkWriteDescriptorSet& value = vk.value;
    return debug_record(ctx.out(), "VkWriteDescriptorSet")
        .field("pNext", value.pNext)
        .field("dstSet", value.dstSet)
        .field("dstBinding", value.dstBinding)
        .field("dstArrayElement", value.dstArrayElement)
        .field("descriptorCount", value.descriptorCount)
        .field("descriptorType", value.descriptorType)
        .field("pImageInfo", value.pImageInfo)
        .field("pBufferInfo", value.pBufferInfo)
        .field("pTexelBufferView", value.pTexelBufferView)
        .finish();
}

// Source fields come before destination fields, in the order of the parameters of
// `DescriptorSetCopy::create`.
fmt::format_context::iterator
fmt::formatter<brindok_core::util::fmt::VkValue<VkCopyDescriptorSet>>::format(
    brindok_core::util::fmt::VkValue<VkCopyDescriptorSet> vk, fmt::format_context& ctx) const {
    const VkCopyDescriptorSet& value = vk.value;
    return debug_record(ctx.out(), "VkCopyDescriptorSet")
        .field("srcSet", value.srcSet)
        .field("srcBinding", value.srcBinding)
        .field("srcArrayElement", value.srcArrayElement)
        .field("dstSet", value.dstSet)
        .field("dstBinding", value.dstBinding)
        .field("dstArrayElement", value.dstArrayElement)
        .field("descriptorCount", value.descriptorCount)
        .finish();
}
