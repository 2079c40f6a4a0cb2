// The records a descriptor set update is made of. Each holds exactly the
// Vulkan structure of its role (checked below), so lists of them go to
// Vulkan as arrays. They point into the caller's lists and data, which must
// live until the update call returns. Building them never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include "brindok_core/descriptor/descriptor_type.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/util/fmt.hpp"
#include "brindok_core/util/transparent.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::descriptor::sampler {
// A declaration is enough, as the sampler is only taken by reference here; the function that reads
// its handle is defined in the source file.
class Sampler;
}  // namespace brindok_core::descriptor::sampler

namespace brindok_core::descriptor::set::update {

// The descriptor types of image writes.
class DescriptorTypeImage
    : public descriptor_type::detail::RestrictedDescriptorType<DescriptorTypeImage> {
public:
    // The enumerators take Vulkan's own values, so going to `VkDescriptorType` changes the type
    // and not the number. The values are not contiguous (0 to 3, then 10 for the input
    // attachment), so a range test could not tell members from other types.
    enum Value : std::int32_t {
        SAMPLER = VK_DESCRIPTOR_TYPE_SAMPLER,
        COMBINED_IMAGE_SAMPLER = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
        SAMPLED_IMAGE = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        STORAGE_IMAGE = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        INPUT_ATTACHMENT = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
    };
    static constexpr std::string_view type_name = "DescriptorTypeImage";
    // Kept by hand next to the enum: a new enumerator has to be added here too, as nothing derives
    // one from the other.
    static constexpr Value members[] = {SAMPLER, COMBINED_IMAGE_SAMPLER, SAMPLED_IMAGE, STORAGE_IMAGE,
                                        INPUT_ATTACHMENT};

    // Implicit, so an enumerator can be given directly where this type is expected. It accepts
    // only `Value`, which means that a buffer type does not convert through it into an image type.
    constexpr DescriptorTypeImage(Value value) noexcept
        : RestrictedDescriptorType(static_cast<VkDescriptorType>(value)) {}
};

// The descriptor types of buffer writes.
class DescriptorTypeBuffer
    : public descriptor_type::detail::RestrictedDescriptorType<DescriptorTypeBuffer> {
public:
    // The dynamic kinds belong here as well: they are written with the same buffer infos, and
    // their extra offset is supplied when the set is bound.
    enum Value : std::int32_t {
        UNIFORM_BUFFER = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        STORAGE_BUFFER = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        UNIFORM_BUFFER_DYNAMIC = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
        STORAGE_BUFFER_DYNAMIC = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
    };
    static constexpr std::string_view type_name = "DescriptorTypeBuffer";
    // Must list the same values as the enum above.
    static constexpr Value members[] = {UNIFORM_BUFFER, STORAGE_BUFFER, UNIFORM_BUFFER_DYNAMIC,
                                        STORAGE_BUFFER_DYNAMIC};

    // Takes only the enumerators of this class, which keeps a buffer list from being paired with
    // an image type in `DescriptorSetWriteData::Buffer`.
    constexpr DescriptorTypeBuffer(Value value) noexcept
        : RestrictedDescriptorType(static_cast<VkDescriptorType>(value)) {}
};

// The descriptor types of texel-buffer writes.
class DescriptorTypeTexelBuffer
    : public descriptor_type::detail::RestrictedDescriptorType<DescriptorTypeTexelBuffer> {
public:
    // Set apart from the buffer types because these descriptors are written from buffer views, not
    // from a buffer with offset and range.
    enum Value : std::int32_t {
        UNIFORM_TEXEL_BUFFER = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
        STORAGE_TEXEL_BUFFER = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
    };
    static constexpr std::string_view type_name = "DescriptorTypeTexelBuffer";
    // Must list the same values as the enum above.
    static constexpr Value members[] = {UNIFORM_TEXEL_BUFFER, STORAGE_TEXEL_BUFFER};

    // The cast keeps the number, as the enumerators are defined from Vulkan's constants.
    constexpr DescriptorTypeTexelBuffer(Value value) noexcept
        : RestrictedDescriptorType(static_cast<VkDescriptorType>(value)) {}
};

// Names a byte range of a buffer for a buffer write. It holds the raw handle and no reference, so
// the buffer's lifetime is the caller's concern.
class DescriptorBufferInfo {
public:
    using transparent_inner = VkDescriptorBufferInfo;

    // `offset` and `range` in bytes.
    static DescriptorBufferInfo create(const resource::buffer::Buffer& buffer, std::uint64_t offset,
                                       std::uint64_t range) noexcept {
        // Offset and range pass to Vulkan as given, so the caller keeps them inside the buffer and
        // respects the device's offset alignment. Offset 256 with range 128 covers bytes 256 to
        // 383.
        return DescriptorBufferInfo({.buffer = buffer.handle(), .offset = offset, .range = range});
    }
    static constexpr DescriptorBufferInfo from_raw(const VkDescriptorBufferInfo& raw) noexcept {
        // The check sits in a member function because `raw_` is private and because the class is
        // complete inside a function body, as `offsetof` needs.
        static_assert(offsetof(DescriptorBufferInfo, raw_) == 0);
        return DescriptorBufferInfo(raw);
    }

    constexpr const VkDescriptorBufferInfo& raw() const noexcept { return raw_; }
    // Changes made through this reference are what Vulkan sees, since lists of records are passed
    // on without copying.
    constexpr VkDescriptorBufferInfo& raw() noexcept { return raw_; }

private:
    // Private, so new records start in `create` or `from_raw`; explicit, so a raw structure does
    // not turn into a record unnoticed.
    constexpr explicit DescriptorBufferInfo(const VkDescriptorBufferInfo& raw) noexcept : raw_(raw) {}

    // Has to stay the only data member: a second one would break the layout on which the
    // reinterpretation of whole lists rests.
    VkDescriptorBufferInfo raw_;
};

// Describes one image descriptor: view, expected image layout and, where needed, a sampler. As
// with buffers, it keeps raw handles and owns nothing.
class DescriptorImageInfo {
public:
    using transparent_inner = VkDescriptorImageInfo;

    static DescriptorImageInfo create(const sampler::Sampler& sampler,
                                      const resource::image::view::ImageView& image_view,
                                      VkImageLayout image_layout) noexcept;
    // For bindings whose sampler is fixed in the layout: no sampler.
    static DescriptorImageInfo with_immutable_sampler(const resource::image::view::ImageView& image_view,
                                                      VkImageLayout image_layout) noexcept {
        // With immutable samplers Vulkan takes the sampler from the set layout and ignores this
        // field; null makes that visible in debug output.
        return DescriptorImageInfo(
            {.sampler = VK_NULL_HANDLE, .imageView = image_view.handle(), .imageLayout = image_layout});
    }
    static constexpr DescriptorImageInfo from_raw(const VkDescriptorImageInfo& raw) noexcept {
        static_assert(offsetof(DescriptorImageInfo, raw_) == 0);
        // Copies the structure as it is, including a null sampler or view.
        return DescriptorImageInfo(raw);
    }

    constexpr const VkDescriptorImageInfo& raw() const noexcept { return raw_; }
    constexpr VkDescriptorImageInfo& raw() noexcept { return raw_; }

private:
    constexpr explicit DescriptorImageInfo(const VkDescriptorImageInfo& raw) noexcept : raw_(raw) {}

    // Sole member, for the same reason as in `DescriptorBufferInfo`.
    VkDescriptorImageInfo raw_;
};

// The bytes of an inline uniform block write. A write links this structure
// into its extension chain, so it must not move while the write is in use.
class DescriptorInlineUniformBlockInfo {
public:
    using transparent_inner = VkWriteDescriptorSetInlineUniformBlockEXT;

    // Cannot fail: its error type, `DescriptorInlineUniformBlockInfoError`,
    // has no values.
    static DescriptorInlineUniformBlockInfo create(std::span<const std::byte> data) noexcept {
        // Stores the address and length of the bytes and does not copy them, so `data` must stay
        // in place until the update. A span of 64 bytes gives `dataSize` 64, which
        // `DescriptorSetWrite::create` then uses as its descriptor count. Vulkan wants the size to
        // be a multiple of 4.
        return DescriptorInlineUniformBlockInfo({
            .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK_EXT,
            .pNext = nullptr,
            .dataSize = static_cast<std::uint32_t>(data.size()),
            .pData = data.data(),
        });
    }
    static constexpr DescriptorInlineUniformBlockInfo from_raw(
        const VkWriteDescriptorSetInlineUniformBlockEXT& raw) noexcept {
        static_assert(offsetof(DescriptorInlineUniformBlockInfo, raw_) == 0);
        // An existing `pNext` chain is kept; `DescriptorSetWrite::create` walks to its end when it
        // links this structure.
        return DescriptorInlineUniformBlockInfo(raw);
    }

    constexpr const VkWriteDescriptorSetInlineUniformBlockEXT& raw() const noexcept { return raw_; }
    // `DescriptorSetWrite::create` needs this mutable access to extend the chain.
    constexpr VkWriteDescriptorSetInlineUniformBlockEXT& raw() noexcept { return raw_; }

private:
    constexpr explicit DescriptorInlineUniformBlockInfo(
        const VkWriteDescriptorSetInlineUniformBlockEXT& raw) noexcept
        : raw_(raw) {}

    // Its address ends up in the write's `pNext`, so a copy of this object is not the one that the
    // write refers to.
    VkWriteDescriptorSetInlineUniformBlockEXT raw_;
};

// What one write puts into a set: descriptors of a type that fits the data.
class DescriptorSetWriteData {
public:
    // The alternatives below pair a descriptor type with the matching kind of list, so a mismatch
    // such as a storage buffer with image infos does not compile. The spans borrow their elements.
    struct Image {
        DescriptorTypeImage descriptor_type;
        std::span<const DescriptorImageInfo> infos;
    };
    // The same type applies to every info in the list; buffers of different types need separate
    // writes.
    struct Buffer {
        DescriptorTypeBuffer descriptor_type;
        std::span<const DescriptorBufferInfo> infos;
    };
    struct TexelBuffer {
        DescriptorTypeTexelBuffer descriptor_type;
        // Raw handles, not wrapped records, so the list can go to Vulkan directly.
        std::span<const VkBufferView> buffer_views;
    };
    // The write links `info` into its chain, so it is taken by reference.
    struct InlineUniformBlock {
        // Binding to a non-const reference rejects temporaries, whose address would be dead by the
        // time of the update.
        explicit InlineUniformBlock(DescriptorInlineUniformBlockInfo& block_info) noexcept
            : info(&block_info) {}
        // Set from a reference and so not null after construction. A pointer, unlike a reference
        // member, leaves the struct assignable.
        DescriptorInlineUniformBlockInfo* info;
    };
    using Variant = std::variant<Image, Buffer, TexelBuffer, InlineUniformBlock>;

    // Implicit, so an `Image` or `Buffer` value can be passed straight to
    // `DescriptorSetWrite::create`. The constraint takes this constructor out of overload
    // resolution for arguments that cannot form the variant, instead of failing inside its body.
    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    DescriptorSetWriteData(V&& data) noexcept : data_(std::forward<V>(data)) {}

    const Variant& variant() const noexcept { return data_; }

private:
    // Copying it copies spans and pointers, not the infos they refer to.
    Variant data_;
};

// One write operation, ready for Vulkan. It keeps pointers to the infos and to an inline block's
// info structure, but none to the `DescriptorSetWriteData` itself, which may be a temporary in the
// call to `create`. Copies of a write share the same targets.
class DescriptorSetWrite {
public:
    using transparent_inner = VkWriteDescriptorSet;

    // `descriptor_set` is the raw handle of the destination set, read by the
    // caller under the set's lock.
    static DescriptorSetWrite create(VkDescriptorSet descriptor_set, std::uint32_t binding,
                                     std::uint32_t array_element,
                                     const DescriptorSetWriteData& data) noexcept;
    // Takes the structure whole, so `sType`, the `pNext` chain and the data pointers must already
    // be filled in by the caller.
    static constexpr DescriptorSetWrite from_raw(const VkWriteDescriptorSet& raw) noexcept {
        static_assert(offsetof(DescriptorSetWrite, raw_) == 0);
        return DescriptorSetWrite(raw);
    }

    constexpr const VkWriteDescriptorSet& raw() const noexcept { return raw_; }
    // After editing the type, count or pointers here, the caller has to keep them consistent; the
    // pairing enforced by the data types no longer applies.
    constexpr VkWriteDescriptorSet& raw() noexcept { return raw_; }

private:
    constexpr explicit DescriptorSetWrite(const VkWriteDescriptorSet& raw) noexcept : raw_(raw) {}

    // Sole member: `DescriptorSet::update` hands an array of these to Vulkan as an array of this
    // structure.
    VkWriteDescriptorSet raw_;
};

// Copies descriptors between sets, or within one. It needs no data lists, so nothing but the sets
// themselves must outlive it.
class DescriptorSetCopy {
public:
    using transparent_inner = VkCopyDescriptorSet;

    // The source comes first, then the destination. With source binding 0, element 2, destination
    // binding 1, element 0 and a count of 3, elements 2 to 4 of binding 0 go to elements 0 to 2 of
    // binding 1. Both sets are raw handles, to be read under their locks.
    static constexpr DescriptorSetCopy create(VkDescriptorSet src_set, std::uint32_t src_binding,
                                              std::uint32_t src_array_element, VkDescriptorSet dst_set,
                                              std::uint32_t dst_binding,
                                              std::uint32_t dst_array_element,
                                              std::uint32_t descriptor_count) noexcept {
        return DescriptorSetCopy({
            .sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET,
            .pNext = nullptr,
            .srcSet = src_set,
            .srcBinding = src_binding,
            .srcArrayElement = src_array_element,
            .dstSet = dst_set,
            .dstBinding = dst_binding,
            .dstArrayElement = dst_array_element,
            .descriptorCount = descriptor_count,
        });
    }
    // As for writes, `sType` and `pNext` are taken over unchanged.
    static constexpr DescriptorSetCopy from_raw(const VkCopyDescriptorSet& raw) noexcept {
        static_assert(offsetof(DescriptorSetCopy, raw_) == 0);
        return DescriptorSetCopy(raw);
    }

    constexpr const VkCopyDescriptorSet& raw() const noexcept { return raw_; }
    constexpr VkCopyDescriptorSet& raw() noexcept { return raw_; }

private:
    constexpr explicit DescriptorSetCopy(const VkCopyDescriptorSet& raw) noexcept : raw_(raw) {}

    // Sole member, so that the copies of an update also form a plain Vulkan array.
    VkCopyDescriptorSet raw_;
};

// Size, alignment and standard layout here; that the one member sits at
// offset 0 is checked in each `from_raw`, where the member is visible.
static_assert(util::transparent::check_layout<DescriptorBufferInfo>());
static_assert(util::transparent::check_layout<DescriptorImageInfo>());
static_assert(util::transparent::check_layout<DescriptorInlineUniformBlockInfo>());
// This and the next check back `DescriptorSet::update`; the buffer and image checks back the info
// lists used by `DescriptorSetWrite::create`.
static_assert(util::transparent::check_layout<DescriptorSetWrite>());
static_assert(util::transparent::check_layout<DescriptorSetCopy>());

}  // namespace brindok_core::descriptor::set::update

// Debug renderings of the Vulkan structures, field by field under Vulkan's
// names; pointers as addresses.
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkDescriptorBufferInfo>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    // Specialised on the `VkValue` wrapper, which leaves the formatter of the bare Vulkan
    // structure undefined here. The body is in the source file, so includers compile only the
    // declaration.
    fmt::format_context::iterator format(
        brindok_core::util::fmt::VkValue<VkDescriptorBufferInfo> vk,
        fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkDescriptorImageInfo>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkDescriptorImageInfo> vk,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkWriteDescriptorSetInlineUniformBlockEXT>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(
        brindok_core::util::fmt::VkValue<VkWriteDescriptorSetInlineUniformBlockEXT> vk,
        fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkWriteDescriptorSet>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkWriteDescriptorSet> vk,
                                         fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<brindok_core::util::fmt::VkValue<VkCopyDescriptorSet>>
    : brindok_core::util::fmt::DisplayDebugFormatter {
    fmt::format_context::iterator format(brindok_core::util::fmt::VkValue<VkCopyDescriptorSet> vk,
                                         fmt::format_context& ctx) const;
};

namespace brindok_core::descriptor::set::update::detail {

// The constraint on the formatter below looks up this name to decide whether a type is one of the
// records. A new record therefore needs a specialisation of its own.
template <class T>
inline constexpr std::string_view record_name = "";
// Specialisations have to stand before the first use of `record_name` for their type, which is why
// they precede the formatter.
template <>
inline constexpr std::string_view record_name<DescriptorBufferInfo> = "DescriptorBufferInfo";
template <>
inline constexpr std::string_view record_name<DescriptorImageInfo> = "DescriptorImageInfo";
template <>
inline constexpr std::string_view record_name<DescriptorInlineUniformBlockInfo> =
    "DescriptorInlineUniformBlockInfo";
template <>
inline constexpr std::string_view record_name<DescriptorSetWrite> = "DescriptorSetWrite";
template <>
inline constexpr std::string_view record_name<DescriptorSetCopy> = "DescriptorSetCopy";

}  // namespace brindok_core::descriptor::set::update::detail

// "DescriptorBufferInfo { raw: VkDescriptorBufferInfo { buffer: <BUFFER 0x…>, offset: 0, range: 128 } }"
template <class T>
    requires(!brindok_core::descriptor::set::update::detail::record_name<T>.empty())
struct fmt::formatter<T> : brindok_core::util::fmt::DisplayDebugFormatter {
    // One template serves all five records because each offers `raw()`. It is defined here since
    // its users instantiate it.
    auto format(const T& record, fmt::format_context& ctx) const {
        return brindok_core::util::fmt::debug_record(
                   ctx.out(), brindok_core::descriptor::set::update::detail::record_name<T>)
            .field("raw", record.raw())
            .finish();
    }
};
