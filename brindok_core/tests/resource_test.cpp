// Resources: the image parameter values and restricted layouts on their
// own, then buffers, buffer views and images on lavapipe behind the test
// layer (recorded calls, injected failures).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/buffer/buffer_view.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/resource/image/params/layout.hpp"
#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace brindok_core::resource {
namespace {

using buffer::Buffer;
using buffer::BufferAllocatorParams;
using buffer::BufferView;
using image::Image;
using image::ImageAllocatorParams;
using memory::device::AllocationError;
using memory::device::NaiveDeviceMemoryAllocator;
using namespace image::params;
using test::Match;

namespace layer = gorlet::test::layer;

// ---------------------------------------------------------------- image sizes

TEST(ImageSizes, MipChainsAndShapes) {
    // size comes from one of the convenience constructors, expected from ImageSize::create, whose
    // numbers after the type are width, height, depth, array layers and mip levels. The 2D row
    // with two layers and one level thus ends in 1, 2, 1.
    struct Case {
        const char* name;
        ImageSize size;
        ImageSize expected;
    };
    // A complete chain has floor(log2(largest dimension)) + 1 levels. For 1920 that is 10 + 1 =
    // 11, for 1024 it is 11, for 1023 it is 10, and in the 3D row the depth of 64 decides: 6 + 1 =
    // 7. For cubes the layer argument counts layers beyond the six faces, so asking for 1 gives 7
    // and asking for 0 gives 6.
    const Case cases[] = {
        {"2D 1920x1080, complete chain", ImageSize::new_2d(1920, 1080, 1, MipmapLevels::Most()),
         ImageSize::create(VK_IMAGE_TYPE_2D, 1920, 1080, 1, 1, 11)},
        {"2D 1x1, complete chain", ImageSize::new_2d(1, 1, 1, MipmapLevels::Most()),
         ImageSize::create(VK_IMAGE_TYPE_2D, 1, 1, 1, 1, 1)},
        {"1D 1024, complete chain", ImageSize::new_1d(1024, 3, MipmapLevels::Most()),
         ImageSize::create(VK_IMAGE_TYPE_1D, 1024, 1, 1, 3, 11)},
        {"1D 1023, complete chain", ImageSize::new_1d(1023, 1, MipmapLevels::Most()),
         ImageSize::create(VK_IMAGE_TYPE_1D, 1023, 1, 1, 1, 10)},
        {"3D 4x4x64, complete chain", ImageSize::new_3d(4, 4, 64, MipmapLevels::Most()),
         ImageSize::create(VK_IMAGE_TYPE_3D, 4, 4, 64, 1, 7)},
        {"2D one level", ImageSize::new_2d(1200, 675, 2, MipmapLevels::One()),
         ImageSize::create(VK_IMAGE_TYPE_2D, 1200, 675, 1, 2, 1)},
        {"3D custom levels", ImageSize::new_3d(8, 8, 8, MipmapLevels::Custom(2)),
         ImageSize::create(VK_IMAGE_TYPE_3D, 8, 8, 8, 1, 2)},
        {"cube 256, one layer asked for", ImageSizeCubeCompatible::create(256, 1, MipmapLevels::One()).value(),
         ImageSize::create(VK_IMAGE_TYPE_2D, 256, 256, 1, 7, 1)},
        {"cube 64, complete chain", ImageSizeCubeCompatible::create(64, 0, MipmapLevels::Most()).value(),
         ImageSize::create(VK_IMAGE_TYPE_2D, 64, 64, 1, 6, 7)},
    };
    for (const Case& c : cases) {
        // The rendered size goes into the message, so a failing row shows the fields that came out
        // and not just the row's name.
        EXPECT_EQ(c.size, c.expected) << c.name << ": " << fmt::format("{:?}", c.size);
    }
    // The largest dimension counts; just below a power of two is one level
    // fewer.
    EXPECT_EQ(ImageSize::complete_mipmap_chain_mipmaps(16384, 3, 9000), 15u);
    // log2 of 16383 is about 13.9999, which a float still holds below 14, so the result is 13 + 1
    // = 14. The call above has 16384 as its largest dimension and gives 14 + 1 = 15.
    EXPECT_EQ(ImageSize::complete_mipmap_chain_mipmaps(16383, 16383, 1), 14u);
    // Single precision: from 2^21 - 1 on, log2f rounds up to the next whole
    // number, far beyond any device's image size limit.
    EXPECT_EQ(ImageSize::complete_mipmap_chain_mipmaps(2097150, 1, 1), 21u);
    // Floats between 16 and 32 lie 2^-19 apart, about 1.9e-6. The logarithm of 2097151 is about
    // 0.7e-6 below 21 and rounds up to 21, so 22 levels come out where exact arithmetic gives 21.
    // That of 2097150 is about 1.4e-6 below and rounds to the float just under 21. Computing the
    // level count in double or in integers would change this expectation.
    EXPECT_EQ(ImageSize::complete_mipmap_chain_mipmaps(2097151, 1, 1), 22u);
}

// ImageSize2D is a wrapper: the tests reach the ImageSize inside through -> and *, and the
// conversion to VkExtent2D drops the depth that extent() still reports as 1.
TEST(ImageSizes, ConversionsAndRenderings) {
    const ImageSize2D size = ImageSize::new_2d(1200, 675, 1, MipmapLevels::One());
    const VkExtent3D extent3 = size->extent();
    EXPECT_EQ(extent3.width, 1200u);
    EXPECT_EQ(extent3.height, 675u);
    EXPECT_EQ(extent3.depth, 1u);
    const VkExtent2D extent2 = static_cast<VkExtent2D>(*size);
    EXPECT_EQ(extent2.width, 1200u);
    EXPECT_EQ(extent2.height, 675u);

    // Copy initialisation compiles only while a cube compatible size converts implicitly to
    // ImageSize2D. The layer count survives the conversion: six faces plus the one asked for.
    const ImageSize2D from_cube = ImageSizeCubeCompatible::create(16, 1, MipmapLevels::One()).value();
    EXPECT_EQ(from_cube->array_layers(), 7u);

    // The wrapper's name stays visible around the inner ImageSize, and image_type is printed as a
    // number: 1 is the value of VK_IMAGE_TYPE_2D, since VK_IMAGE_TYPE_1D is 0.
    EXPECT_EQ(fmt::format("{:?}", size),
              "ImageSize2D(ImageSize { image_type: 1, width: 1200, height: 675, depth: 1, "
              "array_layers: 1, mipmap_levels: 1 })");
    EXPECT_EQ(fmt::format("{:?}", MipmapLevels::Custom(4)), "Custom(4)");
    EXPECT_EQ(fmt::format("{:?}", MipmapLevels::Most()), "Most");
    EXPECT_EQ(MipmapLevels::One().count(), 1u);
    // Most has no number by itself because the chain length depends on the dimensions. It becomes
    // a number when a size is built from it.
    EXPECT_EQ(MipmapLevels::Most().count(), std::nullopt);

    // Layers and levels differ here so that a swap would show: the structure has 3 levels and 1
    // layer, while ImageSize::create takes the layers first, hence 1, 3 at the end of the expected
    // value.
    VkImageCreateInfo info{};
    info.imageType = VK_IMAGE_TYPE_3D;
    info.extent = {4, 5, 6};
    info.mipLevels = 3;
    info.arrayLayers = 1;
    EXPECT_EQ(ImageSize::from_image_create_info(info), ImageSize::create(VK_IMAGE_TYPE_3D, 4, 5, 6, 1, 3));
}

// resolve() flattens the different ways to describe an image into the three values that
// VkImageCreateInfo needs from them.
TEST(ImageSizes, SizeInfoResolvesToSizeSamplesAndFlags) {
    const ImageSize plain = ImageSize::new_2d(64, 32, 1, MipmapLevels::Most());
    const auto cube = ImageSizeCubeCompatible::create(32, 0, MipmapLevels::One()).value();
    // info is initialised from a bare ImageSize in the first row and size from a cube value in the
    // second, so the table also depends on both of these conversions being implicit.
    struct Case {
        const char* name;
        ImageSizeInfo info;
        ImageSize size;
        VkSampleCountFlagBits samples;
        VkImageCreateFlags flags;
    };
    // The multisampled form takes no level count and resolves to a single level, since Vulkan
    // allows no mip chain on an image with more than one sample. The custom form hands its size,
    // samples and flags through unchanged.
    const Case cases[] = {
        {"plain size is General", plain, plain, VK_SAMPLE_COUNT_1_BIT, 0},
        {"cube compatible", ImageSizeInfo::CubeCompatible(cube), cube, VK_SAMPLE_COUNT_1_BIT, 0},
        {"array compatible", ImageSizeInfo::ArrayCompatible(plain), plain, VK_SAMPLE_COUNT_1_BIT, 0},
        {"multisampled", ImageSizeInfo::Multisampled(800, 600, 2, VK_SAMPLE_COUNT_4_BIT),
         ImageSize::create(VK_IMAGE_TYPE_2D, 800, 600, 1, 2, 1), VK_SAMPLE_COUNT_4_BIT, 0},
        {"custom", ImageSizeInfo::Custom(plain, VK_SAMPLE_COUNT_2_BIT, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
         plain, VK_SAMPLE_COUNT_2_BIT, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT},
    };
    for (const Case& c : cases) {
        const ResolvedImageSizeInfo resolved = c.info.resolve();
        EXPECT_EQ(resolved.size, c.size) << c.name;
        EXPECT_EQ(resolved.samples, c.samples) << c.name;
        EXPECT_EQ(resolved.flags, c.flags) << c.name;
    }
}

// The default value must be the optimal, undefined pair, because the device tests below pass
// ImageTilingAndLayout() for images that the host does not fill.
TEST(ImageSizes, TilingAndLayout) {
    EXPECT_EQ(ImageTilingAndLayout().tiling(), VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(ImageTilingAndLayout().initial_layout(), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(ImageTilingAndLayout::OptimalUndefined(), ImageTilingAndLayout());
    // Linear tiling goes with PREINITIALIZED so that texels written by the host survive the first
    // layout transition; from UNDEFINED the driver may discard them.
    EXPECT_EQ(ImageTilingAndLayout::LinearPreinitialized().tiling(), VK_IMAGE_TILING_LINEAR);
    EXPECT_EQ(ImageTilingAndLayout::LinearPreinitialized().initial_layout(), VK_IMAGE_LAYOUT_PREINITIALIZED);
    const auto custom = ImageTilingAndLayout::Custom(VK_IMAGE_TILING_LINEAR, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(custom.tiling(), VK_IMAGE_TILING_LINEAR);
    EXPECT_EQ(custom.initial_layout(), VK_IMAGE_LAYOUT_UNDEFINED);
}

// image_create_info is called directly and its result stays in the test, so the parameters can be
// picked to differ from the defaults. Together they would not make a valid image: Vulkan does not
// allow 8 samples with linear tiling or with 3 levels.
TEST(ImageSizes, CreateInfoCarriesEveryParameter) {
    // Kept as a named local because pQueueFamilyIndices is followed at the end of the test, and
    // what it points to must still be alive then.
    const auto sharing = queue::sharing_mode::SharingMode::one(3);
    const VkImageCreateInfo info = image::detail::image_create_info(
        VK_FORMAT_D32_SFLOAT,
        ImageSizeInfo::Custom(ImageSize::new_2d(640, 480, 2, MipmapLevels::Custom(3)), VK_SAMPLE_COUNT_8_BIT,
                              VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
        ImageTilingAndLayout::LinearPreinitialized(), VK_IMAGE_USAGE_SAMPLED_BIT, sharing);
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    EXPECT_EQ(info.flags, static_cast<VkImageCreateFlags>(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT));
    EXPECT_EQ(info.imageType, VK_IMAGE_TYPE_2D);
    EXPECT_EQ(info.format, VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(info.extent.width, 640u);
    EXPECT_EQ(info.extent.height, 480u);
    EXPECT_EQ(info.extent.depth, 1u);
    EXPECT_EQ(info.mipLevels, 3u);
    EXPECT_EQ(info.arrayLayers, 2u);
    EXPECT_EQ(info.samples, VK_SAMPLE_COUNT_8_BIT);
    EXPECT_EQ(info.tiling, VK_IMAGE_TILING_LINEAR);
    EXPECT_EQ(info.usage, static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_SAMPLED_BIT));
    EXPECT_EQ(info.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
    // Fatal on purpose: with a count of zero the next line would read through a pointer that may
    // be null.
    ASSERT_EQ(info.queueFamilyIndexCount, 1u);
    EXPECT_EQ(info.pQueueFamilyIndices[0], 3u);
    EXPECT_EQ(info.initialLayout, VK_IMAGE_LAYOUT_PREINITIALIZED);
}

// ---------------------------------------------------------- restricted layouts

// What each restricted layout makes of a Vulkan layout: accepted (the same
// value back) or the rejection text's layout name.
template <class Layout>
std::string convert(VkImageLayout layout) {
    // Both outcomes become one string so that a table row can hold either. The "ok " prefix
    // separates an accepted layout from an error text. The cast back must give the same value;
    // this is an EXPECT because the ASSERT macros need a function that returns void.
    const auto converted = Layout::from(layout);
    if (!converted) return converted.error();
    EXPECT_EQ(static_cast<VkImageLayout>(*converted), layout);
    return fmt::format("ok {:?}", *converted);
}

// Names come from the registry: core, extension and provisional layouts, an
// aliased value by the name the restricted layouts use.
TEST(ImageLayoutNames, EveryValueTheRegistryNames) {
    // The two shading rate names stand for the same number, as do the KHR and the core name of the
    // depth read-only, stencil attachment layout, so a lookup by value can return just one of
    // them. A number without a name gives nullopt rather than a made-up text.
    const std::pair<VkImageLayout, std::optional<std::string_view>> cases[] = {
        {VK_IMAGE_LAYOUT_UNDEFINED, "UNDEFINED"},
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, "PRESENT_SRC_KHR"},
        {VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT, "ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT"},
        {VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR, "SHADING_RATE_OPTIMAL_NV"},
        {VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL_KHR, "DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL"},
        // VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR, named only in the beta headers.
        {static_cast<VkImageLayout>(1000299002), "VIDEO_ENCODE_DPB_KHR"},
        {static_cast<VkImageLayout>(12345), std::nullopt},
    };
    for (const auto& [layout, name] : cases) EXPECT_EQ(image_layout_name(layout), name) << layout;
}

TEST(RestrictedLayouts, AcceptTheirMembersAndNameTheRest) {
    // One Vulkan layout with the text that convert() must return for it from each of the three
    // restricted types.
    struct Case {
        VkImageLayout layout;
        std::string final_layout;
        std::string attachment;
        std::string clear_color;
    };
    // The error text names the source layout and then the target type. A value without a known
    // name appears as its number, as the last row shows with 12345.
    const std::string reject = "Cannot convert from vk::ImageLayout::";
    // The rows follow Vulkan's own rules. UNDEFINED and PREINITIALIZED cannot be the final layout
    // of an attachment, and a colour clear accepts GENERAL, TRANSFER_DST_OPTIMAL and
    // SHARED_PRESENT_KHR. PRESENT_SRC_KHR separates the first two types: a render pass may end in
    // it, but it is no layout to render in.
    const Case cases[] = {
        {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, "ok PRESENT_SRC_KHR",
         reject + "PRESENT_SRC_KHR to ImageLayoutAttachment",
         reject + "PRESENT_SRC_KHR to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_UNDEFINED, reject + "UNDEFINED to ImageLayoutFinal",
         reject + "UNDEFINED to ImageLayoutAttachment", reject + "UNDEFINED to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_PREINITIALIZED, reject + "PREINITIALIZED to ImageLayoutFinal",
         reject + "PREINITIALIZED to ImageLayoutAttachment",
         reject + "PREINITIALIZED to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_GENERAL, "ok GENERAL", "ok GENERAL", "ok GENERAL"},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, "ok TRANSFER_DST_OPTIMAL", "ok TRANSFER_DST_OPTIMAL",
         "ok TRANSFER_DST_OPTIMAL"},
        {VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR, "ok SHARED_PRESENT_KHR", "ok SHARED_PRESENT_KHR",
         "ok SHARED_PRESENT_KHR"},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, "ok COLOR_ATTACHMENT_OPTIMAL", "ok COLOR_ATTACHMENT_OPTIMAL",
         reject + "COLOR_ATTACHMENT_OPTIMAL to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, "ok DEPTH_STENCIL_ATTACHMENT_OPTIMAL",
         "ok DEPTH_STENCIL_ATTACHMENT_OPTIMAL",
         reject + "DEPTH_STENCIL_ATTACHMENT_OPTIMAL to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, "ok DEPTH_ATTACHMENT_OPTIMAL",
         reject + "DEPTH_ATTACHMENT_OPTIMAL to ImageLayoutAttachment",
         reject + "DEPTH_ATTACHMENT_OPTIMAL to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL, "ok STENCIL_READ_ONLY_OPTIMAL",
         reject + "STENCIL_READ_ONLY_OPTIMAL to ImageLayoutAttachment",
         reject + "STENCIL_READ_ONLY_OPTIMAL to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_SHADING_RATE_OPTIMAL_NV, "ok SHADING_RATE_OPTIMAL_NV", "ok SHADING_RATE_OPTIMAL_NV",
         reject + "SHADING_RATE_OPTIMAL_NV to ImageLayoutClearColorImage"},
        {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, reject + "READ_ONLY_OPTIMAL to ImageLayoutFinal",
         reject + "READ_ONLY_OPTIMAL to ImageLayoutAttachment",
         reject + "READ_ONLY_OPTIMAL to ImageLayoutClearColorImage"},
        {static_cast<VkImageLayout>(12345), reject + "12345 to ImageLayoutFinal",
         reject + "12345 to ImageLayoutAttachment", reject + "12345 to ImageLayoutClearColorImage"},
    };
    for (const Case& c : cases) {
        // The template argument picks the type and the column must match it: the type's name is
        // part of each rejection text, so a mix-up fails even where both types reject the layout.
        EXPECT_EQ(convert<ImageLayoutFinal>(c.layout), c.final_layout);
        EXPECT_EQ(convert<ImageLayoutAttachment>(c.layout), c.attachment);
        EXPECT_EQ(convert<ImageLayoutClearColorImage>(c.layout), c.clear_color);
    }
    // Member counts: every layout but two, twelve attachment layouts, three.
    EXPECT_EQ(std::size(ImageLayoutFinal::members), 17u);
    EXPECT_EQ(std::size(ImageLayoutAttachment::members), 12u);
    EXPECT_EQ(std::size(ImageLayoutClearColorImage::members), 3u);
    // The counts alone would not show that the twelve attachment layouts lie within the seventeen
    // final ones. A layout added to the first list has to be added to the second as well.
    for (const auto member : ImageLayoutAttachment::members) {
        EXPECT_TRUE(ImageLayoutFinal::from(static_cast<VkImageLayout>(member)))
            << "attachment layout " << member << " is a final layout too";
    }
}

// ------------------------------------------------------------- on the device

class ResourceTest : public ::testing::Test {
protected:
    // One test replaces the reported memory types through the layer, and that setting does not
    // belong to the fixture. Resetting it here, which also happens after a fatal assertion, keeps
    // later tests in the same process from seeing a device without device-local memory.
    void TearDown() override { (void)layer::clear_memory_types(); }

    // Vulkan handles are pointers or integers depending on the platform. As 64-bit numbers they
    // can be compared with the values in the recorded calls.
    static std::uint64_t handle(auto h) { return layer::handle_value(h); }

    // Must stay declared before allocator_: members are initialised in declaration order, and the
    // allocator is created from this device.
    util::Shared<brindok_core::device::Device> device_ = test::make_device().device;
    NaiveDeviceMemoryAllocator allocator_ = NaiveDeviceMemoryAllocator::create(device_);
};

TEST_F(ResourceTest, BufferWithoutAllocatorHasNoMemory) {
    test::clear_record();
    // The fixture and its allocator may hold references of their own, so the tests compare with a
    // starting count and do not expect a fixed number.
    const std::size_t owners = device_.use_count();
    {
        // Empty allocator parameters mean that the buffer is created without memory. The inner
        // block ends its lifetime early, so that the destruction can be checked afterwards.
        auto buffer = Buffer::create(device_, 256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                     queue::sharing_mode::SharingMode::one(0), BufferAllocatorParams{});
        ASSERT_TRUE(buffer) << fmt::format("{:?}", buffer.error());
        EXPECT_FALSE((*buffer)->memory().has_value());
        EXPECT_EQ((*buffer)->size(), 256u);
        EXPECT_EQ((*buffer)->usage(), static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
        // The buffer alone keeps one reference to the device. An object with memory adds two, as
        // the depth image test shows.
        EXPECT_EQ(device_.use_count(), owners + 1);
        // usage is printed as a plain number: 128 is VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0x80.
        EXPECT_NE(fmt::format("{:?}", **buffer).find("memory: None, usage: 128, size: 256, "
                                                      "host_memory_allocator: HostMemoryAllocator(Unspecified) }"),
                  std::string::npos)
            << fmt::format("{:?}", **buffer);
        const auto calls = test::recorded_calls();
        // find_call gives the position of a matching call, or nothing, which is why it is asserted
        // before use. Recorded arguments are text, so the size is compared with "256".
        const auto created = layer::find_call(calls, {"vkCreateBuffer"});
        ASSERT_TRUE(created);
        EXPECT_EQ(calls[*created].argument("pCreateInfo.size"), "256");
    }
    EXPECT_EQ(device_.use_count(), owners);
    // The record has not been cleared since before the creation, so these counts cover the
    // buffer's whole life: no allocation, no bind and one destruction.
    const auto calls = test::recorded_calls();
    EXPECT_EQ(layer::count_calls(calls, {"vkAllocateMemory"}), 0u);
    EXPECT_EQ(layer::count_calls(calls, {"vkBindBufferMemory"}), 0u);
    EXPECT_EQ(layer::count_calls(calls, {"vkDestroyBuffer"}), 1u);
}

TEST_F(ResourceTest, UniformBufferGetsTheLowestHostVisibleType) {
    const auto properties = device_->physical_device().memory_properties();
    test::clear_record();
    auto buffer = Buffer::create(device_, 128, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, queue::sharing_mode::SharingMode::one(0),
                                 BufferAllocatorParams{allocator_, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT});
    ASSERT_TRUE(buffer) << fmt::format("{:?}", buffer.error());
    VkMemoryRequirements requirements{};
    // Asks the driver directly, so that the expected memory type is worked out independently of
    // the allocator's own choice.
    device_->table().vkGetBufferMemoryRequirements(device_->handle(), (*buffer)->handle(), &requirements);
    std::optional<std::uint32_t> lowest;
    // A type qualifies when the buffer allows it and it is host visible, and the first hit ends
    // the loop. With memoryTypeBits 0b110, type 0 is skipped and type 1 is taken if it is host
    // visible. The shift binds tighter than the &, and it stays in range because Vulkan reports at
    // most 32 memory types.
    for (std::uint32_t i = 0; i < properties.memory_types.size() && !lowest; ++i) {
        if ((requirements.memoryTypeBits >> i & 1) &&
            (properties.memory_types[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            lowest = i;
        }
    }
    ASSERT_TRUE(lowest);
    const auto calls = test::recorded_calls();
    const auto allocate = layer::find_call(calls, {"vkAllocateMemory"});
    ASSERT_TRUE(allocate);
    EXPECT_EQ(calls[*allocate].argument("pAllocateInfo.memoryTypeIndex"), fmt::format("{}", *lowest));
    // The memory handle that the driver returned for this allocation. Finding it again in the
    // buffer and in the bind call shows that the allocated block is the one the buffer holds and
    // is bound to.
    const std::uint64_t m = *calls[*allocate].created();
    EXPECT_EQ(handle((*buffer)->memory()->memory()), m);
    EXPECT_EQ(layer::count_calls(calls, {"vkBindBufferMemory",
                                         {{"buffer", handle((*buffer)->handle())}, {"memory", m}}}),
              1u);
}

TEST_F(ResourceTest, BufferViewWithoutRangeReachesTheEnd) {
    auto buffer = Buffer::create(device_, 256, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, queue::sharing_mode::SharingMode::one(0),
                                 BufferAllocatorParams{allocator_, 0});
    ASSERT_TRUE(buffer) << fmt::format("{:?}", buffer.error());
    // This time the references to the buffer are counted: a view has to keep its buffer alive.
    const std::size_t owners = buffer->use_count();
    test::clear_record();
    {
        auto view = BufferView::create(*buffer, VK_FORMAT_R8G8B8A8_UNORM, 64, std::nullopt);
        ASSERT_TRUE(view) << fmt::format("{:?}", view.error());
        // Without a range the view runs from its offset to the end of the buffer: 256 - 64 = 192.
        // The stored range is this number, not a marker for the whole size.
        EXPECT_EQ((*view)->range(), 192u);
        EXPECT_EQ((*view)->offset(), 64u);
        EXPECT_EQ((*view)->format(), VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(buffer->use_count(), owners + 1);

        // The range has a non-zero type, so "up to the end" can be said only by leaving it out,
        // not by passing 0.
        auto ranged = BufferView::create(*buffer, VK_FORMAT_R8G8B8A8_UNORM, 0, util::non_zero::NonZeroU64(64));
        ASSERT_TRUE(ranged);
        EXPECT_EQ((*ranged)->range(), 64u);
        EXPECT_TRUE(fmt::format("{:?}", **ranged).starts_with("BufferView { buffer: Buffer { "));
    }
    EXPECT_EQ(buffer->use_count(), owners);
    EXPECT_EQ(test::recorded_calls_of("vkDestroyBufferView").size(), 2u);

    // Two views have been created by now, yet the next call is the one meant to fail, so @1 counts
    // from the injection and not from the start of the test.
    test::inject("vkCreateBufferView@1=VK_ERROR_OUT_OF_HOST_MEMORY");
    const auto failed = BufferView::create(*buffer, VK_FORMAT_R8G8B8A8_UNORM, 0, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), buffer::BufferViewError::ERROR_OUT_OF_HOST_MEMORY);
    // failed is still in scope here, so the error itself must not hold on to the buffer.
    EXPECT_EQ(buffer->use_count(), owners);
}

TEST_F(ResourceTest, DepthImageWithDeviceLocalMemory) {
    test::clear_record();
    const std::size_t owners = device_.use_count();
    // Both handles are declared outside the block because they are compared with the destruction
    // calls after the image is gone.
    std::uint64_t i = 0;
    std::uint64_t m = 0;
    {
        auto depth = Image::create(device_, VK_FORMAT_D32_SFLOAT,
                                   ImageSize::new_2d(1200, 675, 1, MipmapLevels::One()), ImageTilingAndLayout(),
                                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, queue::sharing_mode::SharingMode::one(0),
                                   ImageAllocatorParams{allocator_, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT});
        ASSERT_TRUE(depth) << fmt::format("{:?}", depth.error());
        const Image& image = **depth;
        // Fatal because the memory is dereferenced below to read its handle.
        ASSERT_TRUE(image.memory().has_value());
        EXPECT_EQ(image.format(), VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(image.usage(), static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
        EXPECT_EQ(image.size(), ImageSize::create(VK_IMAGE_TYPE_2D, 1200, 675, 1, 1, 1));
        EXPECT_EQ(device_.use_count(), owners + 2);  // the image and its memory
        i = handle(image.handle());
        m = handle(image.memory()->memory());

        const auto calls = test::recorded_calls();
        const auto created = layer::find_call(calls, {"vkCreateImage"});
        ASSERT_TRUE(created);
        EXPECT_EQ(calls[*created].argument("pCreateInfo.format"), fmt::format("{}", static_cast<int>(VK_FORMAT_D32_SFLOAT)));
        const auto allocate = layer::find_call(calls, {"vkAllocateMemory"});
        ASSERT_TRUE(allocate);
        // The index is taken from the recorded call, which shows what the driver was really asked
        // for. It is text there and must be parsed before it can select an entry in the
        // allocator's property table.
        const auto type = std::stoul(std::string(*calls[*allocate].argument("pAllocateInfo.memoryTypeIndex")));
        EXPECT_TRUE(allocator_.properties().memory_types[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(layer::count_calls(calls, {"vkBindImageMemory", {{"image", i}, {"memory", m}}}), 1u);
        // Creation has been checked, so the record starts afresh and holds just the calls made
        // when the block ends.
        test::clear_record();
    }
    // The image must be destroyed before the memory it is bound to is freed. Matching on i and m
    // ties the order to this pair of handles.
    EXPECT_TRUE(layer::calls_in_order(test::recorded_calls(),
                                      {Match{"vkDestroyImage", {{"image", i}}}, Match{"vkFreeMemory", {{"memory", m}}}}));
    EXPECT_EQ(device_.use_count(), owners);
}

TEST_F(ResourceTest, MappedImageGoesBeforeItsMappingAndMemory) {
    // Mapping needs host visible memory, and linear tiling gives the texels a layout that the host
    // can address.
    auto image = Image::create(device_, VK_FORMAT_R8G8B8A8_UNORM, ImageSize::new_2d(16, 16, 1, MipmapLevels::One()),
                               ImageTilingAndLayout::LinearPreinitialized(), VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                               queue::sharing_mode::SharingMode::one(0),
                               ImageAllocatorParams{allocator_, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT});
    ASSERT_TRUE(image) << fmt::format("{:?}", image.error());
    // Refers into the image, so it is valid only while the image lives. The memory handle is
    // therefore copied into m before the image is released.
    const auto& memory = *(*image)->memory();
    // 16 x 16 texels of 4 bytes are 256 values, or 1024 bytes. The callback returns Continue and
    // the mapping stays in place afterwards: the unmap is expected below, after the record has
    // been cleared, when the image goes.
    ASSERT_TRUE(memory.map_memory_with([](memory::device::mapped::DeviceMemoryMappingAccess& access) {
        const std::vector<std::uint32_t> texels(256, 0xff00ff00u);
        access.write_slice(texels, 0);
        return memory::device::mapped::MappingAccessResult::Continue;
    }));
    const std::uint64_t i = handle((*image)->handle());
    const std::uint64_t m = handle(memory.memory());
    test::clear_record();
    {
        // Moving the shared pointer out leaves last as the owner, so the end of this block
        // destroys the image. A copy would keep it alive through the result above, and no call
        // would be recorded.
        auto last = std::move(*image);
    }
    EXPECT_TRUE(layer::calls_in_order(test::recorded_calls(), {Match{"vkDestroyImage", {{"image", i}}},
                                                               Match{"vkUnmapMemory", {{"memory", m}}},
                                                               Match{"vkFreeMemory", {{"memory", m}}}}));
}

TEST_F(ResourceTest, ImageWithoutAllocatorMakesNoMemoryAndNoBind) {
    test::clear_record();
    // The size parameter takes an ImageSizeInfo, here the multisampled form. The other device
    // tests pass a plain size, which converts to the general form.
    auto image = Image::create(device_, VK_FORMAT_R8G8B8A8_UNORM,
                               ImageSizeInfo::Multisampled(64, 64, 1, VK_SAMPLE_COUNT_4_BIT), ImageTilingAndLayout(),
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, queue::sharing_mode::SharingMode::one(0), ImageAllocatorParams{});
    ASSERT_TRUE(image) << fmt::format("{:?}", image.error());
    EXPECT_FALSE((*image)->memory().has_value());
    const auto calls = test::recorded_calls();
    EXPECT_EQ(layer::count_calls(calls, {"vkAllocateMemory"}), 0u);
    EXPECT_EQ(layer::count_calls(calls, {"vkBindImageMemory"}), 0u);
    EXPECT_EQ(layer::count_calls(calls, {"vkCreateImage"}), 1u);
    EXPECT_TRUE(fmt::format("{:?}", **image).starts_with("Image { device: Device { "));
}

TEST_F(ResourceTest, InjectedImageFailuresLeaveNothingBehind) {
    // debug is the rendered error. Failures of create and bind appear as the bare code, those of
    // the allocator wrapped in AllocationError(...). allocated is how many allocations succeed
    // before the failure, and so how many must be freed again: one when the bind fails, since the
    // memory exists by then.
    struct Case {
        const char* injection;
        std::string debug;
        std::size_t allocated;
    };
    const Case cases[] = {
        {"vkCreateImage@1=VK_ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_HOST_MEMORY", 0},
        {"vkAllocateMemory@1=VK_ERROR_OUT_OF_DEVICE_MEMORY", "AllocationError(ERROR_OUT_OF_DEVICE_MEMORY)", 0},
        {"vkBindImageMemory@1=VK_ERROR_OUT_OF_DEVICE_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY", 1},
    };
    // Taken once before the loop, so a reference to the device leaked by one row would also show
    // in the rows after it.
    const std::size_t owners = device_.use_count();
    for (const Case& c : cases) {
        test::inject(c.injection);
        test::clear_record();
        const auto image = Image::create(device_, VK_FORMAT_D32_SFLOAT, ImageSize::new_2d(64, 64, 1, MipmapLevels::One()),
                                         ImageTilingAndLayout(), VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                         queue::sharing_mode::SharingMode::one(0),
                                         ImageAllocatorParams{allocator_, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT});
        ASSERT_FALSE(image) << c.injection;
        EXPECT_EQ(fmt::format("{:?}", image.error()), c.debug);
        EXPECT_EQ(device_.use_count(), owners) << c.injection;

        const auto calls = test::recorded_calls();
        // Counts by result as well as by command, because a call that was made to fail created
        // nothing that could be released. count_if returns a signed count, hence the casts in the
        // comparisons below.
        const auto succeeded = [&](std::string_view command) {
            return std::ranges::count_if(calls, [&](const test::Call& call) {
                return call.command == command && call.result == "VK_SUCCESS";
            });
        };
        // Destructions must equal successful creations: 0 and 0 when vkCreateImage fails, 1 and 1
        // when the allocation or the bind does.
        EXPECT_EQ(static_cast<long>(layer::count_calls(calls, {"vkDestroyImage"})), succeeded("vkCreateImage"))
            << c.injection;
        EXPECT_EQ(static_cast<std::size_t>(succeeded("vkAllocateMemory")), c.allocated) << c.injection;
        EXPECT_EQ(layer::count_calls(calls, {"vkFreeMemory"}), c.allocated) << c.injection;
        // The order matters only where both objects exist, which is the bind failure. Cleanup then
        // follows the same order as a normal destruction, the image first.
        if (c.allocated) {
            EXPECT_TRUE(layer::calls_in_order(calls, {Match{"vkDestroyImage"}, Match{"vkFreeMemory"}}));
        }
        (void)layer::clear_injections();
    }

    // Leaves one memory type without DEVICE_LOCAL, so the request below cannot be met and the
    // allocator reports it with its own error instead of a Vulkan code. TearDown restores the
    // types.
    ASSERT_TRUE(layer::set_memory_types("types=HOST_VISIBLE|HOST_COHERENT:0"));
    // A second allocator, created after the change, because allocator_ was made with the device's
    // original memory types.
    auto host_only = NaiveDeviceMemoryAllocator::create(device_);
    const auto image = Image::create(device_, VK_FORMAT_D32_SFLOAT, ImageSize::new_2d(64, 64, 1, MipmapLevels::One()),
                                     ImageTilingAndLayout(), VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                     queue::sharing_mode::SharingMode::one(0),
                                     ImageAllocatorParams{host_only, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT});
    ASSERT_FALSE(image);
    EXPECT_EQ(fmt::format("{:?}", image.error()), "AllocationError(NoSuitableMemoryType)");
}

using ResourceDeathTest = ResourceTest;

// A code that neither create nor bind lists stops naming the public error
// type, from whichever of the two calls returned it.
TEST_F(ResourceDeathTest, UnlistedCodesOfCreateAndBindStopNamingTheErrorType) {
    // message completes the text that the dying process prints. EXPECT_DEATH reads it as a regular
    // expression; it contains no special characters and so matches literally.
    struct Case {
        const char* injection;
        const char* message;
    };
    const Case cases[] = {
        {"vkCreateBuffer@1=VK_ERROR_TOO_MANY_OBJECTS",
         "Cannot create BufferError from Too many objects of the type have already been created"},
        {"vkBindBufferMemory@1=VK_ERROR_DEVICE_LOST",
         "Cannot create BufferError from The logical device has been lost"},
        {"vkCreateImage@1=VK_ERROR_FORMAT_NOT_SUPPORTED",
         "Cannot create ImageError from Requested format is not supported on this device"},
        {"vkBindImageMemory@1=VK_ERROR_TOO_MANY_OBJECTS",
         "Cannot create ImageError from Too many objects of the type have already been created"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so the injection made there does not reach this
        // one and needs no clearing. Both creations stand in the same statement: with a buffer
        // code the process ends in the first, while an image code lets the buffer succeed and
        // strikes in the second. Property flags of 0 ask nothing of the memory type, so the choice
        // of a type should not be what fails.
        EXPECT_DEATH(
            {
                test::inject(c.injection);
                (void)Buffer::create(device_, 64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, queue::sharing_mode::SharingMode::one(0),
                                     BufferAllocatorParams{allocator_, 0});
                (void)Image::create(device_, VK_FORMAT_R8G8B8A8_UNORM,
                                    ImageSize::new_2d(16, 16, 1, MipmapLevels::One()), ImageTilingAndLayout(),
                                    VK_IMAGE_USAGE_SAMPLED_BIT, queue::sharing_mode::SharingMode::one(0),
                                    ImageAllocatorParams{allocator_, 0});
            },
            fmt::format("internal error: entered unreachable code: {}", c.message))
            << c.injection;
    }
}

TEST_F(ResourceTest, ExistingImagesOwnedOrBorrowed) {
    // Describes both raw images, and also supplies the usage, format and size given to Image,
    // since Vulkan has no call that reads them back from a handle.
    const VkImageCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = VK_FORMAT_B8G8R8A8_UNORM,
        .extent = {32, 16, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .queueFamilyIndexCount = 0,
        .pQueueFamilyIndices = nullptr,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    // Creates an image straight through the function table, without the library owning it. It
    // throws because the ASSERT macros cannot be used in a lambda that returns a value; GoogleTest
    // reports the exception as a failure of this test.
    const auto make_raw = [&] {
        VkImage raw = VK_NULL_HANDLE;
        if (device_->table().vkCreateImage(device_->handle(), &info, nullptr, &raw) != VK_SUCCESS) {
            throw std::runtime_error("no raw image");
        }
        return raw;
    };
    const std::size_t owners = device_.use_count();

    // Borrowed, as a swapchain keeps its images: destruction leaves the
    // handle alone and only lets the device go.
    const VkImage borrowed_handle = make_raw();
    test::clear_record();
    {
        // This is an Image by value, not the shared pointer that Image::create returns, so it can
        // be moved from one owner to another.
        Image borrowed = Image::from_existing_borrowed(device_, borrowed_handle, info.usage, info.format,
                                                       ImageSize::from_image_create_info(info).value());
        EXPECT_FALSE(borrowed.owns_handle());
        Image moved = std::move(borrowed);  // an owner takes the value
        EXPECT_EQ(moved.handle(), borrowed_handle);
        EXPECT_EQ(moved.size(), ImageSize::create(VK_IMAGE_TYPE_2D, 32, 16, 1, 1, 1));
        // Still a single extra reference although two Image objects are in scope: the moved-from
        // one has given up its share of the device.
        EXPECT_EQ(device_.use_count(), owners + 1);
    }
    EXPECT_EQ(device_.use_count(), owners);
    EXPECT_EQ(test::recorded_calls_of("vkDestroyImage").size(), 0u);
    // The borrowed handle is still valid and belongs to the test, which has to destroy it itself
    // while the device exists.
    device_->table().vkDestroyImage(device_->handle(), borrowed_handle, nullptr);

    // Owned: destroyed like an image the library made, once, by the owner
    // the value was moved into.
    const VkImage owned_handle = make_raw();
    // Clearing here keeps the manual destruction above out of the count taken at the end.
    test::clear_record();
    {
        Image owned = Image::from_existing(device_, owned_handle, std::nullopt, info.usage, info.format,
                                           ImageSize::from_image_create_info(info).value());
        EXPECT_TRUE(owned.owns_handle());
        std::optional<Image> holder;
        holder.emplace(std::move(owned));
        // Destroys the image while the moved-from owned is still in scope. Its destructor runs at
        // the end of the block and must not touch the handle again, which the count of exactly one
        // call below confirms.
        holder.reset();
        // The device count is back at its start before owned goes out of scope, so the move took
        // the device reference along with the handle.
        EXPECT_EQ(device_.use_count(), owners + 0);
    }
    const auto destroyed = test::recorded_calls_of("vkDestroyImage");
    // Fatal so that the first entry is not read from an empty list.
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].handle("image"), handle(owned_handle));
}

}  // namespace
}  // namespace brindok_core::resource
