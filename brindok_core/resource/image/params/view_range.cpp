/*
 * Builds the range of mip levels and array layers that a view shows, works out its real layer
 * count and prints these values for debugging. Each static factory goes through the one private
 * constructor, which rejects zero counts and a cube count too large to multiply by 6. The range
 * keeps the layer count in the form the factory stored it, and slice() turns that into real layers
 * on demand. The formatters at the end print the stored form for a range and the worked-out
 * numbers for a slice.
 */
#include "brindok_core/resource/image/params/view_range.hpp"

#include <string_view>

#include "platform/fatal/fatal.hpp"

namespace brindok_core::resource::image::params {

namespace {

// A zero count would reach Vulkan as an invalid range.
void check_count(std::uint32_t count, std::string_view field) {
    if (count == 0) [[unlikely]] {
        platform::fatal(fmt::format("ImageViewRange: {} must not be zero", field));
    }
}

}  // namespace

// The unit of array_layers depends on kind: cubes for TypeCubeArray, layers for Type1DArray,
// Type2DArray and Custom, and a plain 1 for the kinds with a fixed count. That 1 has to stay
// nonzero, since the zero check runs for every kind.
ImageViewRange::ImageViewRange(Kind kind, VkImageViewType view_type,
                               std::uint32_t mipmap_levels_base, std::uint32_t mipmap_levels,
                               std::uint32_t array_layers_base, std::uint32_t array_layers)
    : kind_(kind),
      view_type_(view_type),
      mipmap_levels_base_(mipmap_levels_base),
      mipmap_levels_(mipmap_levels),
      array_layers_base_(array_layers_base),
      array_layers_(array_layers) {
    check_count(mipmap_levels, "mipmap_levels");
    // The message uses the name of the parameter the caller filled in, so a zero given to
    // TypeCubeArray is reported as array_layers_mult.
    check_count(array_layers, kind == Kind::TypeCubeArray ? "array_layers_mult" : "array_layers");
    // The cube count must leave room for 6 layers each in a 32-bit count.
    if (kind == Kind::TypeCubeArray &&
        array_layers > std::numeric_limits<std::uint32_t>::max() / 6) [[unlikely]] {
        // The largest count let through is 4294967295 / 6 = 715827882, which makes 4294967292
        // layers; one more cube would wrap in slice().
        platform::fatal("ImageViewRange: array_layers_mult overflows the layer count");
    }
}

ImageViewRange ImageViewRange::Type1D(std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base) {
    return {Kind::Type1D, VK_IMAGE_VIEW_TYPE_1D, mipmap_levels_base, mipmap_levels,
            array_layers_base, 1};
}

ImageViewRange ImageViewRange::Type1DArray(std::uint32_t mipmap_levels_base,
                                           std::uint32_t mipmap_levels,
                                           std::uint32_t array_layers_base,
                                           std::uint32_t array_layers) {
    return {Kind::Type1DArray, VK_IMAGE_VIEW_TYPE_1D_ARRAY, mipmap_levels_base, mipmap_levels,
            array_layers_base, array_layers};
}

ImageViewRange ImageViewRange::Type2D(std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base) {
    return {Kind::Type2D, VK_IMAGE_VIEW_TYPE_2D, mipmap_levels_base, mipmap_levels,
            array_layers_base, 1};
}

ImageViewRange ImageViewRange::Type2DArray(std::uint32_t mipmap_levels_base,
                                           std::uint32_t mipmap_levels,
                                           std::uint32_t array_layers_base,
                                           std::uint32_t array_layers) {
    return {Kind::Type2DArray, VK_IMAGE_VIEW_TYPE_2D_ARRAY, mipmap_levels_base, mipmap_levels,
            array_layers_base, array_layers};
}

ImageViewRange ImageViewRange::TypeCube(std::uint32_t mipmap_levels_base,
                                        std::uint32_t mipmap_levels,
                                        std::uint32_t array_layers_base) {
    // The 1 stands for one cube and is not the layer count; slice() returns 6 for this kind
    // without reading it.
    return {Kind::TypeCube, VK_IMAGE_VIEW_TYPE_CUBE, mipmap_levels_base, mipmap_levels,
            array_layers_base, 1};
}

ImageViewRange ImageViewRange::TypeCubeArray(std::uint32_t mipmap_levels_base,
                                             std::uint32_t mipmap_levels,
                                             std::uint32_t array_layers_base,
                                             std::uint32_t array_layers_mult) {
    // The count stays in cubes, so the constructor can check it before anything is multiplied and
    // the formatter can print it as it was given.
    return {Kind::TypeCubeArray, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, mipmap_levels_base, mipmap_levels,
            array_layers_base, array_layers_mult};
}

ImageViewRange ImageViewRange::Type3D(std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels) {
    // A 3D image has a single array layer in Vulkan, so base 0 and count 1 are fixed and not asked
    // of the caller.
    return {Kind::Type3D, VK_IMAGE_VIEW_TYPE_3D, mipmap_levels_base, mipmap_levels, 0, 1};
}

ImageViewRange ImageViewRange::Custom(VkImageViewType view_type, std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base,
                                      std::uint32_t array_layers) {
    // Nothing is derived from view_type, so a single cube view made here needs array_layers 6. It
    // then gives the same slice as TypeCube, yet the two ranges compare unequal because operator==
    // includes the kind.
    return {Kind::Custom, view_type, mipmap_levels_base, mipmap_levels, array_layers_base,
            array_layers};
}

// Only the layer count depends on the kind. The base is a layer index and is not scaled:
// TypeCubeArray with base 6 and 2 cubes gives base 6 and 12 layers.
ImageSubresourceSlice ImageViewRange::slice() const noexcept {
    std::uint32_t layers = 1;
    switch (kind_) {
        case Kind::Type1D:
        case Kind::Type2D:
        case Kind::Type3D:
            layers = 1;
            break;
        case Kind::TypeCube:
            layers = 6;
            break;
        case Kind::TypeCubeArray:
            layers = 6 * array_layers_;
            break;
        case Kind::Type1DArray:
        case Kind::Type2DArray:
        case Kind::Custom:
            layers = array_layers_;
            break;
    }
    return {view_type_, mipmap_levels_base_, mipmap_levels_, array_layers_base_, layers};
}

}  // namespace brindok_core::resource::image::params

namespace {

namespace params = brindok_core::resource::image::params;
using brindok_core::util::fmt::debug_record;

std::string_view kind_name(params::ImageViewRange::Kind kind) noexcept {
    using Kind = params::ImageViewRange::Kind;
    // There is no default label, so a compiler can warn when a new kind has no name here.
    switch (kind) {
        case Kind::Type1D: return "Type1D";
        case Kind::Type1DArray: return "Type1DArray";
        case Kind::Type2D: return "Type2D";
        case Kind::Type2DArray: return "Type2DArray";
        case Kind::TypeCube: return "TypeCube";
        case Kind::TypeCubeArray: return "TypeCubeArray";
        case Kind::Type3D: return "Type3D";
        case Kind::Custom: return "Custom";
    }
    // Reached only by a value outside the enumerators.
    return "Custom";
}

}  // namespace

fmt::format_context::iterator fmt::formatter<params::ImageSubresourceSlice>::format(
    const params::ImageSubresourceSlice& slice, fmt::format_context& ctx) const {
    // array_layers is the worked-out count here, so the slice of a TypeCube range prints 6.
    return debug_record(ctx.out(), "ImageSubresourceSlice")
        .field("view_type", slice.view_type)
        .field("mipmap_levels_base", slice.mipmap_levels_base)
        .field("mipmap_levels", slice.mipmap_levels)
        .field("array_layers_base", slice.array_layers_base)
        .field("array_layers", slice.array_layers)
        .finish();
}

// Prints the values the matching factory took and leaves out those it fixed, so a 3D range of one
// level reads "ImageViewRange(Type3D { mipmap_levels_base: 0, mipmap_levels: 1 })". The private
// fields are open to it through the friend declaration.
fmt::format_context::iterator fmt::formatter<params::ImageViewRange>::format(
    const params::ImageViewRange& range, fmt::format_context& ctx) const {
    using Kind = params::ImageViewRange::Kind;
    auto out = fmt::format_to(ctx.out(), "ImageViewRange(");
    auto record = debug_record(out, kind_name(range.kind_));
    // The other kinds fix their view type, so the record's name already tells it.
    if (range.kind_ == Kind::Custom) record.field("view_type", range.view_type_);
    record.field("mipmap_levels_base", range.mipmap_levels_base_)
        .field("mipmap_levels", range.mipmap_levels_);
    if (range.kind_ != Kind::Type3D) record.field("array_layers_base", range.array_layers_base_);
    switch (range.kind_) {
        case Kind::Type1DArray:
        case Kind::Type2DArray:
        case Kind::Custom:
            record.field("array_layers", range.array_layers_);
            break;
        case Kind::TypeCubeArray:
            record.field("array_layers_mult", range.array_layers_);
            break;
        // These kinds have a fixed layer count; printing the stored 1 would mislead for a cube.
        default:
            break;
    }
    // finish() has to run before the parenthesis is written, since its iterator marks where the
    // record ends.
    return fmt::format_to(record.finish(), ")");
}

fmt::format_context::iterator fmt::formatter<params::ImageSubresourceRange>::format(
    const params::ImageSubresourceRange& range, fmt::format_context& ctx) const {
    return debug_record(ctx.out(), "ImageSubresourceRange")
        .field("aspect_mask", range.aspect_mask)
        .field("mipmap_levels_base", range.mipmap_levels_base)
        .field("mipmap_levels", range.mipmap_levels)
        .field("array_layers_base", range.array_layers_base)
        .field("array_layers", range.array_layers)
        .finish();
}
