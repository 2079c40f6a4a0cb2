/*
 * Creates Vulkan image views over either a plain image or a swapchain image, and holds the range
 * type that says which levels and layers a view shows. A range is checked when its factory builds
 * it; ImageView::create then resolves it with slice(), fills the create info, calls the driver and
 * stores the handle together with a shared hold on the image. The destructor reaches the device
 * through that same hold, so the handle is destroyed before the hold is dropped. The formatters at
 * the end print these types for debugging.
 */
#include "brindok_core/resource/image_view.hpp"

#include <limits>
#include <string_view>

#include "brindok_core/swapchain/image.hpp"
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

// Every factory ends here, so the checks in the body cover each range that is not a copy of
// another. A new kind with a derived layer count needs its own bound here as well as its case in
// slice().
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
    check_count(array_layers, kind == Kind::TypeCubeArray ? "array_layers_mult" : "array_layers");
    // The cube count must leave room for 6 layers each in a 32-bit count.
    if (kind == Kind::TypeCubeArray &&
        array_layers > std::numeric_limits<std::uint32_t>::max() / 6) [[unlikely]] {
        // For example, 715827883 cubes would need 4294967298 layers, which wraps to 2 in 32 bits.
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
    // slice() supplies the 6 layers; the stored 1 is there to pass the zero check and to keep
    // equal cube ranges equal.
    return {Kind::TypeCube, VK_IMAGE_VIEW_TYPE_CUBE, mipmap_levels_base, mipmap_levels,
            array_layers_base, 1};
}

ImageViewRange ImageViewRange::TypeCubeArray(std::uint32_t mipmap_levels_base,
                                             std::uint32_t mipmap_levels,
                                             std::uint32_t array_layers_base,
                                             std::uint32_t array_layers_mult) {
    // Passed on in cubes, unlike the layer count of the other array factories; multiplying here as
    // well would apply the 6 twice.
    return {Kind::TypeCubeArray, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, mipmap_levels_base, mipmap_levels,
            array_layers_base, array_layers_mult};
}

ImageViewRange ImageViewRange::Type3D(std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels) {
    // A 3D view has no choice of layers, so the caller gives mip levels only.
    return {Kind::Type3D, VK_IMAGE_VIEW_TYPE_3D, mipmap_levels_base, mipmap_levels, 0, 1};
}

ImageViewRange ImageViewRange::Custom(VkImageViewType view_type, std::uint32_t mipmap_levels_base,
                                      std::uint32_t mipmap_levels,
                                      std::uint32_t array_layers_base,
                                      std::uint32_t array_layers) {
    // The view type is stored as it comes. One outside the core types is caught in
    // ImageView::create, not here.
    return {Kind::Custom, view_type, mipmap_levels_base, mipmap_levels, array_layers_base,
            array_layers};
}

// Turns the kind's shorthand into the numbers Vulkan takes. Levels and base layer pass through
// unchanged, so 3 cubes from base layer 6 become 18 layers from base layer 6.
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
            // The constructor's bound on the cube count keeps this product within 32 bits.
            layers = 6 * array_layers_;
            break;
        case Kind::Type1DArray:
        case Kind::Type2DArray:
        case Kind::Custom:
            // Custom is not scaled even when its view type is a cube, so its caller counts single
            // layers.
            layers = array_layers_;
            break;
    }
    return {view_type_, mipmap_levels_base_, mipmap_levels_, array_layers_base_, layers};
}

}  // namespace brindok_core::resource::image::params

namespace brindok_core::resource::image::view {

namespace {

using SwapchainImage = swapchain::image::SwapchainImage;

// The image type a view of `view_type` sees; none for a type outside the
// seven core ones.
std::optional<VkImageType> image_type_of(VkImageViewType view_type) noexcept {
    // Cube views map to 2D because Vulkan makes cubes from the layers of 2D images. The default
    // case takes in extension or out-of-range values, which a Custom range can carry.
    switch (view_type) {
        case VK_IMAGE_VIEW_TYPE_1D:
        case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
            return VK_IMAGE_TYPE_1D;
        case VK_IMAGE_VIEW_TYPE_2D:
        case VK_IMAGE_VIEW_TYPE_2D_ARRAY:
        case VK_IMAGE_VIEW_TYPE_CUBE:
        case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY:
            return VK_IMAGE_TYPE_2D;
        case VK_IMAGE_VIEW_TYPE_3D:
            return VK_IMAGE_TYPE_3D;
        default:
            return std::nullopt;
    }
}

// The overloads give both owners one way to reach the Image: the shared object itself, or the one
// the swapchain image holds out. The returned pointer owns nothing and depends on the shared owner
// staying alive.
const Image* image_of(const util::Shared<Image>& image) noexcept { return image.get(); }
const Image* image_of(const util::Shared<SwapchainImage>& image) noexcept {
    return &image->image();
}

}  // namespace

// The parameter has been moved from by the time image_ is set, so the pointer is read back out of
// owner_. Members are initialised in declaration order, so owner_ must be declared before image_.
MixedDynImage::MixedDynImage(util::Shared<Image> image) noexcept
    : owner_(std::move(image)), image_(image_of(std::get<0>(owner_))) {}

// Keeps the whole swapchain image as the owner and not just its Image, since image_ is reached
// through it.
MixedDynImage::MixedDynImage(util::Shared<SwapchainImage> image) noexcept
    : owner_(std::move(image)), image_(image_of(std::get<1>(owner_))) {}

// Memberwise copying is enough: image_ leads to an object behind the shared owner, not into this
// one, so a copied pair still belongs together. These are defaulted here, where the swapchain
// include makes SwapchainImage a complete type.
MixedDynImage::MixedDynImage(const MixedDynImage& other) noexcept = default;
MixedDynImage::MixedDynImage(MixedDynImage&& other) noexcept = default;
MixedDynImage& MixedDynImage::operator=(const MixedDynImage& other) noexcept = default;
MixedDynImage& MixedDynImage::operator=(MixedDynImage&& other) noexcept = default;
MixedDynImage::~MixedDynImage() = default;

// Returns the new view, or an error made from the VkResult if the driver refuses. The image is
// taken by value and passed on only at the end, so an early return simply drops this hold on it.
std::expected<util::Shared<ImageView>, ImageViewError> ImageView::create(
    MixedDynImage image, const params::ImageViewRange& range, std::optional<VkFormat> format,
    const VkComponentMapping& component_mapping, VkImageAspectFlags aspect_mask,
    memory::host::HostMemoryAllocator host_memory_allocator) {
    const params::ImageSubresourceSlice slice = range.slice();
    // Checked before the create call, so that the driver never sees a view
    // type it does not know.
    const std::optional<VkImageType> image_type = image_type_of(slice.view_type);
    // Only a Custom range can arrive without an image type, as the other kinds fix a core view
    // type. The later dereference of image_type relies on this call not returning.
    if (!image_type) [[unlikely]] platform::fatal("internal error: entered unreachable code");

    // This reference, and the device and size taken from it below, are reached through image, so
    // image must not be moved before their last use.
    const Image& viewed = *image;
    const params::ImageSubresourceRange subresource_range =
        params::ImageSubresourceRange::from_slice(aspect_mask, slice);
    // Without a format the view takes the image's own. The choice is read back from info.format
    // when the object is made, so the object records what the driver was given.
    const VkImageViewCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .image = viewed.handle(),
        .viewType = slice.view_type,
        .format = format.value_or(viewed.format()),
        .components = component_mapping,
        .subresourceRange = subresource_range.to_vk(),
    };
    const device::Device& device = *viewed.device();
    VkImageView view = VK_NULL_HANDLE;
    const VkResult result = device.table().vkCreateImageView(device.handle(), &info,
                                                             host_memory_allocator.as_ref(), &view);
    // No view exists after a failed call, so there is nothing to destroy on this path.
    if (result != VK_SUCCESS) return std::unexpected(ImageViewError::from(result));

    // The range's factories let no zero count through.
    const auto layers = util::NonZeroU32::from(slice.array_layers);
    const auto levels = util::NonZeroU32::from(slice.mipmap_levels);
    // A cube array cannot yield zero by wrapping either, because the constructor bounds its cube
    // count. Both dereferences below depend on this check.
    if (!layers || !levels) [[unlikely]] platform::fatal("internal error: entered unreachable code");
    const params::ImageSize& size = viewed.size();
    // Describes the image as the view presents it: the type comes from the view type, the counts
    // from the slice, and the extent from the image, not scaled for the base level. A view of 2
    // cubes with 3 levels gets a 2D size with 12 layers and 3 levels.
    const params::ImageSize subresource_image_size = params::ImageSize::create(
        *image_type, size.width(), size.height(), size.depth(), *layers, *levels);
    // From here on the ImageView owns the handle. The allocator goes with it because Vulkan wants
    // compatible callbacks for creating and destroying the same object.
    return util::Shared<ImageView>::make(std::move(image), view, info.format, component_mapping,
                                         subresource_range, subresource_image_size,
                                         host_memory_allocator);
}

// Members are destroyed after this body, so image_ still leads to the device for the call. Vulkan
// requires that submitted work using the view has finished by then, so the last reference must not
// be dropped earlier.
ImageView::~ImageView() {
    const device::Device& device = *image_->device();
    device.table().vkDestroyImageView(device.handle(), view_, host_memory_allocator_.as_ref());
}

}  // namespace brindok_core::resource::image::view

namespace {

namespace params = brindok_core::resource::image::params;
namespace view = brindok_core::resource::image::view;
using brindok_core::util::fmt::debug_record;

std::string_view kind_name(params::ImageViewRange::Kind kind) noexcept {
    using Kind = params::ImageViewRange::Kind;
    // Each name matches the factory that makes the kind, and the range formatter uses it as the
    // record's name.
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
    return "Custom";
}

// "VkComponentMapping { r: 0, g: 0, b: 0, a: 0 }", swizzles as numbers.
struct ComponentMappingDebug {
    VkComponentMapping mapping;
};

}  // namespace

// The local wrapper gives the mapping a debug form without specialising fmt::formatter for the
// Vulkan type itself. This must stay above the ImageView formatter, which uses it.
template <>
struct fmt::formatter<ComponentMappingDebug> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const ComponentMappingDebug& debug, fmt::format_context& ctx) const {
        return debug_record(ctx.out(), "VkComponentMapping")
            .field("r", debug.mapping.r)
            .field("g", debug.mapping.g)
            .field("b", debug.mapping.b)
            .field("a", debug.mapping.a)
            .finish();
    }
};

fmt::format_context::iterator fmt::formatter<params::ImageSubresourceSlice>::format(
    const params::ImageSubresourceSlice& slice, fmt::format_context& ctx) const {
    // Prints the worked-out layers, so a slice from 2 cubes shows array_layers 12 where its range
    // shows array_layers_mult 2.
    return debug_record(ctx.out(), "ImageSubresourceSlice")
        .field("view_type", slice.view_type)
        .field("mipmap_levels_base", slice.mipmap_levels_base)
        .field("mipmap_levels", slice.mipmap_levels)
        .field("array_layers_base", slice.array_layers_base)
        .field("array_layers", slice.array_layers)
        .finish();
}

// Shows a range much as its factory call was written, for example "ImageViewRange(TypeCubeArray {
// mipmap_levels_base: 0, mipmap_levels: 1, array_layers_base: 0, array_layers_mult: 2 })".
fmt::format_context::iterator fmt::formatter<params::ImageViewRange>::format(
    const params::ImageViewRange& range, fmt::format_context& ctx) const {
    using Kind = params::ImageViewRange::Kind;
    auto out = fmt::format_to(ctx.out(), "ImageViewRange(");
    // Later field() results are dropped, so the code counts on field() changing this record in
    // place.
    auto record = debug_record(out, kind_name(range.kind_));
    if (range.kind_ == Kind::Custom) record.field("view_type", range.view_type_);
    record.field("mipmap_levels_base", range.mipmap_levels_base_)
        .field("mipmap_levels", range.mipmap_levels_);
    // Type3D takes no base layer, so its fixed 0 is left out.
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
        default:
            break;
    }
    // The record is closed first, and the outer parenthesis goes where its output ended.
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

fmt::format_context::iterator fmt::formatter<view::MixedDynImage>::format(
    const view::MixedDynImage& image, fmt::format_context& ctx) const {
    // Tested first because *image works for both owners and would not show that the image belongs
    // to a swapchain. The first star gives the shared handle, the second the SwapchainImage.
    if (const auto* owner = image.try_swapchain_image()) {
        return fmt::format_to(ctx.out(), "SwapchainImage({:?})", **owner);
    }
    return fmt::format_to(ctx.out(), "Image({:?})", *image);
}

fmt::format_context::iterator fmt::formatter<view::ImageView>::format(
    const view::ImageView& view, fmt::format_context& ctx) const {
    // The image field prints through the MixedDynImage formatter, so the output also tells which
    // kind of owner the view holds. The component mapping needs its wrapper to be printable here.
    return debug_record(ctx.out(), "ImageView")
        .field("image", view.image())
        .field("view", view.handle())
        .field("format", view.format())
        .field("component_mapping", ComponentMappingDebug{view.component_mapping()})
        .field("subresource_range", view.subresource_range())
        .field("subresource_image_size", view.subresource_image_size())
        .field("host_memory_allocator", view.host_memory_allocator())
        .finish();
}
