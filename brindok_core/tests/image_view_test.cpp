// Image view ranges and their conversions; image views of library images on
// lavapipe and of swapchain images in a window on a private Xvfb, behind the
// test layer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/presentation_fixture.hpp"
#include "brindok_core/util/transparent.hpp"
#include "brindok_core/view/view.hpp"

namespace brindok_core::test {
namespace {

using namespace resource::image::params;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;
using resource::image::Image;
using resource::image::view::ImageView;
using resource::image::view::ImageViewError;
using resource::image::view::MixedDynImage;

// Identity has the value 0, which is why the debug text further down shows r, g, b and a as 0.
constexpr VkComponentMapping IDENTITY{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                      VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};

// Slice values run: view type, first mip level, level count, first layer, layer count. Kinds
// without a layer count get a fixed one: 1 for 1D, 2D and 3D, 6 for a cube. 3D also fixes the
// first layer at 0. A cube array multiplies its cube count by 6, so TypeCubeArray(1, 2, 3, 2)
// starts at layer 3 and covers 12 layers.
TEST(ImageViewRangeTest, SliceFollowsTheKind) {
    struct Case {
        ImageViewRange range;
        ImageSubresourceSlice slice;
    };
    const Case cases[] = {
        {ImageViewRange::Type1D(1, 2, 3), {VK_IMAGE_VIEW_TYPE_1D, 1, 2, 3, 1}},
        {ImageViewRange::Type1DArray(0, 1, 2, 4), {VK_IMAGE_VIEW_TYPE_1D_ARRAY, 0, 1, 2, 4}},
        {ImageViewRange::Type2D(0, 1, 0), {VK_IMAGE_VIEW_TYPE_2D, 0, 1, 0, 1}},
        {ImageViewRange::Type2DArray(2, 3, 1, 5), {VK_IMAGE_VIEW_TYPE_2D_ARRAY, 2, 3, 1, 5}},
        {ImageViewRange::TypeCube(0, 4, 6), {VK_IMAGE_VIEW_TYPE_CUBE, 0, 4, 6, 6}},
        {ImageViewRange::TypeCubeArray(0, 1, 0, 1), {VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 0, 1, 0, 6}},
        {ImageViewRange::TypeCubeArray(1, 2, 3, 2), {VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 1, 2, 3, 12}},
        {ImageViewRange::Type3D(2, 1), {VK_IMAGE_VIEW_TYPE_3D, 2, 1, 0, 1}},
        {ImageViewRange::Custom(VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, 2, 3, 4),
         {VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, 2, 3, 4}},
        // Custom passes its values through, whatever the view type.
        {ImageViewRange::Custom(VK_IMAGE_VIEW_TYPE_CUBE, 0, 1, 0, 7),
         {VK_IMAGE_VIEW_TYPE_CUBE, 0, 1, 0, 7}},
        // The "remaining" counts are counts like any other.
        {ImageViewRange::Type2DArray(0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS),
         {VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:?}", c.range));
        EXPECT_EQ(c.range.slice(), c.slice) << fmt::format("{:?}", c.range.slice());
        // The implicit conversion is a second way to the same slice and must not drift from
        // slice().
        const ImageSubresourceSlice converted = c.range;
        EXPECT_EQ(converted, c.slice);
    }
}

// Follows one range along the whole chain: view range to slice, slice to subresource range, then
// to the Vulkan struct and back. The numbers within a range mostly differ, so two swapped fields
// would show.
TEST(ImageViewRangeTest, SubresourceRangesConvertFieldForField) {
    const ImageSubresourceSlice slice = ImageViewRange::TypeCubeArray(1, 2, 3, 2);
    // The slice's view type is dropped at this step, since a subresource range has no place for
    // it, and the aspect mask is added. The two cubes have already become 12 layers.
    const ImageSubresourceRange range =
        ImageSubresourceRange::from_slice(VK_IMAGE_ASPECT_COLOR_BIT, slice);
    EXPECT_EQ(range, (ImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 3, 12}));

    const VkImageSubresourceRange raw = range;
    EXPECT_EQ(raw.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
    EXPECT_EQ(raw.baseMipLevel, 1u);
    EXPECT_EQ(raw.levelCount, 2u);
    EXPECT_EQ(raw.baseArrayLayer, 3u);
    EXPECT_EQ(raw.layerCount, 12u);

    VkImageViewCreateInfo info{};
    // The reverse direction, from a filled create info. The other members stay zero because only
    // subresourceRange matters here.
    info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 4, 5, 6, 7};
    EXPECT_EQ(ImageSubresourceRange::from_image_view_create_info(info),
              (ImageSubresourceRange{VK_IMAGE_ASPECT_DEPTH_BIT, 4, 5, 6, 7}));

    // A list of the transparent wrapper is the list of Vulkan ranges.
    std::array<ImageSubresourceRangeTransparent, 2> list{
        ImageSubresourceRangeTransparent::create(range),
        ImageSubresourceRangeTransparent::from_raw({VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 8, 9})};
    // raw() gives access to the stored Vulkan struct itself, so this changes the list element from
    // 1 level to 3, and the span taken next must show 3.
    list[1].raw().levelCount = 3;
    const std::span<const VkImageSubresourceRange> vk = util::transparent::transmute_slice(list);
    ASSERT_EQ(vk.size(), 2u);
    // Equal addresses show that the span looks into the list and copies nothing, so it must not
    // outlive the list.
    EXPECT_EQ(static_cast<const void*>(vk.data()), static_cast<const void*>(list.data()));
    EXPECT_EQ(ImageSubresourceRange::from_vk(vk[0]), range);
    EXPECT_EQ(ImageSubresourceRange::from_vk(vk[1]),
              (ImageSubresourceRange{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 3, 8, 9}));
}

TEST(ImageViewRangeTest, DebugRenderingsNameTheVariantAndItsFields) {
    // Each variant prints its own parameters, not the computed slice: a cube array shows
    // array_layers_mult: 2, where its slice would show 12 layers. View types print as Vulkan's
    // numbers, such as 5 for a 2D array.
    const std::pair<ImageViewRange, std::string_view> cases[] = {
        {ImageViewRange::Type2D(0, 1, 0),
         "ImageViewRange(Type2D { mipmap_levels_base: 0, mipmap_levels: 1, array_layers_base: 0 })"},
        {ImageViewRange::Type1DArray(0, 1, 2, 4),
         "ImageViewRange(Type1DArray { mipmap_levels_base: 0, mipmap_levels: 1, "
         "array_layers_base: 2, array_layers: 4 })"},
        {ImageViewRange::TypeCubeArray(1, 2, 3, 2),
         "ImageViewRange(TypeCubeArray { mipmap_levels_base: 1, mipmap_levels: 2, "
         "array_layers_base: 3, array_layers_mult: 2 })"},
        {ImageViewRange::Type3D(2, 1),
         "ImageViewRange(Type3D { mipmap_levels_base: 2, mipmap_levels: 1 })"},
        {ImageViewRange::Custom(VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, 2, 3, 4),
         "ImageViewRange(Custom { view_type: 5, mipmap_levels_base: 1, mipmap_levels: 2, "
         "array_layers_base: 3, array_layers: 4 })"},
    };
    for (const auto& [range, text] : cases) EXPECT_EQ(fmt::format("{:?}", range), text);
    // The slice, unlike the range, prints the derived count: a cube at layer 6 shows array_layers:
    // 6 as well, the first being the base and the second the fixed size of a cube.
    EXPECT_EQ(fmt::format("{:?}", ImageViewRange::TypeCube(0, 1, 6).slice()),
              "ImageSubresourceSlice { view_type: 3, mipmap_levels_base: 0, mipmap_levels: 1, "
              "array_layers_base: 6, array_layers: 6 }");
    EXPECT_EQ(fmt::format("{:?}", ImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}),
              "ImageSubresourceRange { aspect_mask: 1, mipmap_levels_base: 0, mipmap_levels: 1, "
              "array_layers_base: 0, array_layers: 1 }");
}

TEST(ImageViewRangeDeathTest, CountsThatVulkanCannotTakeStop) {
    // The factories do the checking themselves, so a bad count stops the process before a slice or
    // a view is asked for. Level count, layer count and cube count each have their own message.
    EXPECT_DEATH((void)ImageViewRange::Type2D(0, 0, 0), "ImageViewRange: mipmap_levels must not be zero");
    EXPECT_DEATH((void)ImageViewRange::Type2DArray(0, 1, 0, 0),
                 "ImageViewRange: array_layers must not be zero");
    EXPECT_DEATH((void)ImageViewRange::TypeCubeArray(0, 1, 0, 0),
                 "ImageViewRange: array_layers_mult must not be zero");
    // 6 × 715827883 would wrap around to 2 layers.
    EXPECT_DEATH((void)ImageViewRange::TypeCubeArray(0, 1, 0, 715827883),
                 "ImageViewRange: array_layers_mult overflows the layer count");
}

// Gives each test a fresh device and allocator, with helpers for the common case in which creation
// is expected to succeed. Tests that look at a failed creation call ImageView::create directly,
// because make_view turns the error into an exception.
class ImageViewTest : public ::testing::Test {
protected:
    util::Shared<Image> make_image(VkFormat format, const ImageSizeInfo& size_info,
                                   VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT) {
        auto image = Image::create(
            data_.device, format, size_info, ImageTilingAndLayout::OptimalUndefined(), usage,
            queue::sharing_mode::SharingMode(*data_.queues.front()),
            resource::image::ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
                allocator_, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
        // ASSERT macros need a function that returns void, so a helper with a result throws
        // instead. GoogleTest reports the exception as a failure of the running test.
        if (!image) throw std::runtime_error(fmt::format("no image: {:?}", image.error()));
        return std::move(*image);
    }

    // The image comes in by value, so a caller may pass a shared owner directly and the conversion
    // to MixedDynImage adds one owner, which is then moved into the view. With no format given,
    // the view takes the image's.
    util::Shared<ImageView> make_view(MixedDynImage image, const ImageViewRange& range) {
        auto view = ImageView::create(std::move(image), range, std::nullopt, IDENTITY,
                                      VK_IMAGE_ASPECT_COLOR_BIT);
        if (!view) throw std::runtime_error(fmt::format("no view: {}", view.error()));
        return std::move(*view);
    }

    // Must be declared before allocator_, which is built from data_.device, and is therefore also
    // destroyed after it.
    device::DeviceData data_ = make_device();
    memory::device::NaiveDeviceMemoryAllocator allocator_ =
        memory::device::NaiveDeviceMemoryAllocator::create(data_.device);
};

TEST_F(ImageViewTest, ViewOfALibraryImageTakesItsFormatUnlessGivenOne) {
    // Mutable, so that a view may reinterpret it in a compatible format.
    const auto image = make_image(
        VK_FORMAT_R8G8B8A8_UNORM,
        ImageSizeInfo::Custom(ImageSize::new_2d(1920, 1080, 1, MipmapLevels::One()),
                              VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT));
    // Swaps red and blue and forces alpha to one, so it differs from the identity mapping in the
    // components checked below.
    const VkComponentMapping swapped{VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G,
                                     VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE};
    // Drops the calls recorded while the device and image were made, so that what follows holds
    // this test's calls.
    clear_record();
    const auto own = ImageView::create(image, ImageViewRange::Type2D(0, 1, 0), std::nullopt,
                                       IDENTITY, VK_IMAGE_ASPECT_COLOR_BIT);
    const auto srgb = ImageView::create(image, ImageViewRange::Type2D(0, 1, 0),
                                        VK_FORMAT_R8G8B8A8_SRGB, swapped, VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_TRUE(own.has_value() && srgb.has_value());

    // Creation order is kept in the record: entry 0 is the view without a format, entry 1 the sRGB
    // one.
    const auto created = recorded_calls_of("vkCreateImageView");
    ASSERT_EQ(created.size(), 2u);
    for (const auto& call : created) {
        EXPECT_EQ(call.handle("device"), handle_value(data_.device->handle()));
        EXPECT_EQ(call.handle("pCreateInfo.image"), handle_value(image->handle()));
    }
    EXPECT_EQ(created[0].argument("pCreateInfo.format"), std::to_string(VK_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(created[1].argument("pCreateInfo.format"), std::to_string(VK_FORMAT_R8G8B8A8_SRGB));
    // created() is the handle the driver returned for the call, so this ties the recorded call to
    // the object that now holds it.
    EXPECT_EQ(created[0].created(), handle_value((*own)->handle()));
    EXPECT_EQ((*own)->format(), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ((*srgb)->format(), VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_EQ((*srgb)->component_mapping().r, VK_COMPONENT_SWIZZLE_B);
    EXPECT_EQ((*srgb)->component_mapping().a, VK_COMPONENT_SWIZZLE_ONE);

    // Two steps: the first star opens the expected, the second the shared owner.
    const ImageView& view = **own;
    EXPECT_EQ(view.subresource_range(),
              (ImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}));
    // The arguments after the type are width, height, depth, layers and mip levels. The extent is
    // the image's, the last two are the view's.
    EXPECT_EQ(view.subresource_image_size(), ImageSize::create(VK_IMAGE_TYPE_2D, 1920, 1080, 1, 1, 1));
    // Compares addresses: the view refers to the very same image object, not to an equal one.
    EXPECT_EQ(&view.image().image(), image.get());

    // The text is checked in two pieces, its beginning and everything from the view handle on, so
    // that the image's own long record in between is not pinned here. Format 37 is
    // VK_FORMAT_R8G8B8A8_UNORM, and the doubled braces are fmt's escape for single ones.
    const std::string text = fmt::format("{:?}", view);
    EXPECT_TRUE(text.starts_with("ImageView { image: Image(Image { device: Device {")) << text;
    EXPECT_NE(text.find(fmt::format(
                  "view: <IMAGE_VIEW 0x{:x}>, format: 37, component_mapping: VkComponentMapping {{ "
                  "r: 0, g: 0, b: 0, a: 0 }}, subresource_range: ImageSubresourceRange {{ "
                  "aspect_mask: 1, mipmap_levels_base: 0, mipmap_levels: 1, array_layers_base: 0, "
                  "array_layers: 1 }}, subresource_image_size: {:?}, host_memory_allocator: "
                  "HostMemoryAllocator(Unspecified) }}",
                  handle_value(view.handle()), view.subresource_image_size())),
              std::string::npos)
        << text;
}

// In the 1D case the image has 4 layers and 3 levels, and the range Type1DArray(1, 2, 1, 3)
// selects 2 levels from level 1 and 3 layers from layer 1. The expected size is thus width 64 with
// 3 layers and 2 levels: the bases leave no trace in it.
TEST_F(ImageViewTest, SubresourceSizeKeepsTheExtentAndTakesTheViewsCounts) {
    struct Case {
        std::string_view name;
        VkFormat format;
        ImageSizeInfo image;
        ImageViewRange range;
        ImageSize expected;
    };
    // The cube case needs a square image with the cube-compatible flag, as Vulkan demands for cube
    // views. Its 12 layers hold two cubes, and base layer 6 selects the second. In the 3D case
    // level 1 would really measure 4 x 4 x 2, yet 8 x 8 x 4 is expected.
    const Case cases[] = {
        {"1D array", VK_FORMAT_R8G8B8A8_UNORM,
         ImageSize(ImageSize::new_1d(64, 4, MipmapLevels::Custom(3))),
         ImageViewRange::Type1DArray(1, 2, 1, 3), ImageSize::create(VK_IMAGE_TYPE_1D, 64, 1, 1, 3, 2)},
        {"2D array", VK_FORMAT_R8G8B8A8_UNORM,
         ImageSize(ImageSize::new_2d(32, 16, 3, MipmapLevels::One())),
         ImageViewRange::Type2DArray(0, 1, 1, 2), ImageSize::create(VK_IMAGE_TYPE_2D, 32, 16, 1, 2, 1)},
        {"second cube of two", VK_FORMAT_R8G8B8A8_UNORM,
         ImageSizeInfo::Custom(ImageSize::new_2d(16, 16, 12, MipmapLevels::One()),
                               VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT),
         ImageViewRange::TypeCube(0, 1, 6), ImageSize::create(VK_IMAGE_TYPE_2D, 16, 16, 1, 6, 1)},
        // Not reduced for the base level.
        {"3D, second level", VK_FORMAT_R8G8B8A8_UNORM,
         ImageSize(ImageSize::new_3d(8, 8, 4, MipmapLevels::Custom(2))), ImageViewRange::Type3D(1, 1),
         ImageSize::create(VK_IMAGE_TYPE_3D, 8, 8, 4, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = make_image(c.format, c.image);
        const auto view = make_view(image, c.range);
        EXPECT_EQ(view->subresource_image_size(), c.expected)
            << fmt::format("{:?}", view->subresource_image_size());
        // Whatever the kind of view, its stored range must be the slice of the requested range
        // plus the aspect mask.
        EXPECT_EQ(view->subresource_range(),
                  ImageSubresourceRange::from_slice(VK_IMAGE_ASPECT_COLOR_BIT, c.range.slice()));
    }
}

// Follows the owner count to show that the wrapper shares the image. It starts at 1 for the local
// variable, and the wrapper makes it 2.
TEST_F(ImageViewTest, MixedImageOfALibraryImageHoldsItsOwner) {
    const auto image = make_image(VK_FORMAT_R8G8B8A8_UNORM,
                                  ImageSize(ImageSize::new_2d(8, 8, 1, MipmapLevels::One())));
    const MixedDynImage mixed(image);
    EXPECT_EQ(image.use_count(), 2u);
    // The try_ accessors tell which kind is held: the matching one points to the shared owner, the
    // other returns null.
    ASSERT_NE(mixed.try_image(), nullptr);
    EXPECT_TRUE(util::Shared<Image>::ptr_eq(*mixed.try_image(), image));
    EXPECT_EQ(mixed.try_swapchain_image(), nullptr);
    EXPECT_EQ(&*mixed, image.get());
    {
        // A copy is one more owner, so the count goes to 3. The move after it hands that owner on
        // and leaves the count at 3, and the end of the scope brings it back to 2.
        MixedDynImage copy = mixed;
        EXPECT_EQ(image.use_count(), 3u);
        EXPECT_EQ(&copy.image(), image.get());
        MixedDynImage moved = std::move(copy);
        EXPECT_EQ(image.use_count(), 3u);
        EXPECT_EQ(moved->handle(), image->handle());
    }
    EXPECT_EQ(image.use_count(), 2u);
    EXPECT_EQ(fmt::format("{:?}", mixed), fmt::format("Image({:?})", *image));
}

TEST_F(ImageViewTest, LastViewReleasesTheImageAfterItsHandle) {
    // Held in an optional so that the test can give up its owner at a chosen moment; the view
    // below is held the same way.
    std::optional<util::Shared<Image>> image = make_image(
        VK_FORMAT_R8G8B8A8_UNORM, ImageSize(ImageSize::new_2d(8, 8, 1, MipmapLevels::One())));
    // Both handle values are saved as numbers now, because the objects are gone by the time the
    // destroy calls are compared.
    const std::uint64_t image_handle = handle_value((*image)->handle());
    std::optional<util::Shared<ImageView>> view = make_view(*image, ImageViewRange::Type2D(0, 1, 0));
    const std::uint64_t view_handle = handle_value((*view)->handle());

    clear_record();
    image.reset();
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyImage"}), 0u) << "the view holds the image";
    EXPECT_EQ(handle_value((*view)->image()->handle()), image_handle);
    // The view was the image's last owner, so both destroy calls come from this line. The view's
    // handle must go first, while its image still exists.
    view.reset();
    EXPECT_TRUE(calls_in_order(recorded_calls(),
                               {{"vkDestroyImageView", {{"imageView", view_handle}}},
                                {"vkDestroyImage", {{"image", image_handle}}}}));
}

// Runs the same creation with two injected results, and checks for each the error value, both of
// its texts and that no owner of the image is left behind.
TEST_F(ImageViewTest, FailedCreationReturnsTheErrorAndReleasesTheImage) {
    const auto image = make_image(VK_FORMAT_R8G8B8A8_UNORM,
                                  ImageSize(ImageSize::new_2d(8, 8, 1, MipmapLevels::One())));
    for (const auto& [code, expected, text] :
         {std::tuple{"VK_ERROR_OUT_OF_HOST_MEMORY", ImageViewError::ERROR_OUT_OF_HOST_MEMORY,
                     "A host memory allocation has failed"},
          std::tuple{"VK_ERROR_OUT_OF_DEVICE_MEMORY", ImageViewError::ERROR_OUT_OF_DEVICE_MEMORY,
                     "A device memory allocation has failed"}}) {
        SCOPED_TRACE(code);
        // The injected result hits the next vkCreateImageView call and no later one: each pass has
        // to inject again, and the creation after the loop succeeds.
        inject(fmt::format("vkCreateImageView@1={}", code));
        const auto view = ImageView::create(image, ImageViewRange::Type2D(0, 1, 0), std::nullopt,
                                            IDENTITY, VK_IMAGE_ASPECT_COLOR_BIT);
        ASSERT_FALSE(view.has_value());
        EXPECT_EQ(view.error(), expected);
        EXPECT_EQ(fmt::format("{}", view.error()), text);
        // Cutting three characters removes the VK_ prefix, so VK_ERROR_OUT_OF_HOST_MEMORY must
        // print as ERROR_OUT_OF_HOST_MEMORY.
        EXPECT_EQ(fmt::format("{:?}", view.error()), std::string_view(code).substr(3));
        // The image was passed as a shared owner, and a failed creation must let go of it, which
        // leaves the test's own.
        EXPECT_EQ(image.use_count(), 1u);
    }
    // After both failures the same image can still be viewed, so a failed attempt does it no harm.
    EXPECT_TRUE(ImageView::create(image, ImageViewRange::Type2D(0, 1, 0), std::nullopt, IDENTITY,
                                  VK_IMAGE_ASPECT_COLOR_BIT)
                    .has_value());
}

using ImageViewDeathTest = ImageViewTest;

// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
// The injection sits inside the death statement, so it takes effect in the child process and
// leaves this one as it was. View type 7 is one past VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, the last of
// Vulkan's core types, and Custom lets it through unchecked, so the stop comes during view
// creation.
TEST_F(ImageViewDeathTest, UnlistedResultsAndUnknownViewTypesStop) {
    const auto image = make_image(VK_FORMAT_R8G8B8A8_UNORM,
                                  ImageSize(ImageSize::new_2d(8, 8, 1, MipmapLevels::One())));
    EXPECT_DEATH(
        {
            inject("vkCreateImageView@1=VK_ERROR_DEVICE_LOST");
            (void)make_view(image, ImageViewRange::Type2D(0, 1, 0));
        },
        "internal error: entered unreachable code: Cannot create ImageViewError from The logical "
        "device has been lost");
    // Stopped before the driver sees the view type.
    EXPECT_DEATH(
        (void)make_view(image, ImageViewRange::Custom(static_cast<VkImageViewType>(7), 0, 1, 0, 1)),
        "internal error: entered unreachable code");
}

// Views of a real swapchain's images.
class SwapchainImageViewTest : public PresentationTest {};

// Checks the other kind of image a view can hold. A swapchain image wraps an inner image, which
// the view has to use for its handle, format and size, while ownership runs from the view to the
// swapchain image and from there to the swapchain.
TEST_F(SwapchainImageViewTest, ViewShowsTheInnerImageAndKeepsTheSwapchainAlive) {
    const device::DeviceData device = make_device();
    // The swapchain data, the image and the view are all kept in optionals, so that they can be
    // released one at a time in the second half.
    std::optional<swapchain::SwapchainData> swapchain = make_swapchain(device);
    ASSERT_FALSE(swapchain->images.empty());
    std::optional<util::Shared<swapchain::image::SwapchainImage>> image = swapchain->images.front();
    const std::uint64_t swapchain_handle = handle_value(swapchain->swapchain->vutex().peek());
    // A reference into the swapchain image, not an owner. It stays valid while something holds
    // that image, and dangles once the view is released at the end.
    const Image& inner = (*image)->image();

    clear_record();
    // std::expected has no reset, so the optional around it is what allows the view to be
    // destroyed in mid-test. The reference view taken from it must not be used after that.
    std::optional<std::expected<util::Shared<ImageView>, ImageViewError>> created_view =
        ImageView::create(*image, ImageViewRange::Type2D(0, 1, 0), std::nullopt, IDENTITY,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    auto& view = *created_view;
    ASSERT_TRUE(view.has_value()) << fmt::format("{}", view.error());
    const auto created = recorded_calls_of("vkCreateImageView");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].handle("device"), handle_value(device.device->handle()));
    EXPECT_EQ(created[0].handle("pCreateInfo.image"), handle_value(inner.handle()));
    EXPECT_EQ(created[0].argument("pCreateInfo.format"), std::to_string(inner.format()));

    const MixedDynImage& mixed = (*view)->image();
    ASSERT_NE(mixed.try_swapchain_image(), nullptr);
    EXPECT_TRUE(util::Shared<swapchain::image::SwapchainImage>::ptr_eq(*mixed.try_swapchain_image(), *image));
    EXPECT_EQ(mixed.try_image(), nullptr);
    EXPECT_EQ(&mixed.image(), &inner);
    // Extent comes from the inner image, since the window system has a say in it, while the counts
    // are the view's single layer and level.
    EXPECT_EQ((*view)->subresource_image_size(),
              ImageSize::create(VK_IMAGE_TYPE_2D, inner.size().width(), inner.size().height(), 1, 1, 1));
    EXPECT_TRUE(fmt::format("{:?}", mixed).starts_with("SwapchainImage(SwapchainImage { swapchain: "));

    // Only the view holds the image, and through it the swapchain.
    clear_record();
    // Both handles are read while the objects still exist, because the checks after the final
    // release need them.
    const std::uint64_t inner_handle = handle_value(inner.handle());
    const std::uint64_t view_handle = handle_value((*view)->handle());
    // Drops the swapchain's owner together with the list of its images. The local image owner goes
    // next, and still no vkDestroySwapchainKHR may be recorded.
    swapchain.reset();
    image.reset();
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroySwapchainKHR"}), 0u);
    // Releases the last owner in the chain: the view's handle is destroyed, then its image owner
    // goes, and with that the swapchain.
    created_view.reset();
    const auto calls = recorded_calls();
    EXPECT_TRUE(calls_in_order(calls, {{"vkDestroyImageView", {{"imageView", view_handle}}},
                                       {"vkDestroySwapchainKHR", {{"swapchain", swapchain_handle}}}}));
    // Swapchain images come from the swapchain and vanish with it, so Vulkan forbids destroying
    // them one by one. The inner image must know this and skip its own destroy call.
    EXPECT_EQ(count_calls(calls, {"vkDestroyImage", {{"image", inner_handle}}}), 0u)
        << "the swapchain owns its images";
}

}  // namespace
}  // namespace brindok_core::test
