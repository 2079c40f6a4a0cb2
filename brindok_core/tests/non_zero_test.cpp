// The non-zero counts and the image sizes made from them at the edges of
// their ranges. Built with UndefinedBehaviorSanitizer, float-to-integer
// casts included and nothing recoverable, together with the image size
// sources, so an undefined conversion on these paths aborts the test.
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/resource/image/params/params.hpp"
#include "brindok_core/util/non_zero.hpp"

namespace brindok_core::resource::image::params {
namespace {

using util::non_zero::NonZeroError;
using util::non_zero::NonZeroU64;

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The expected outcome is computed as value != 0, so one loop covers both the accepted and the
// rejected side, and zero is the single value that must fail.
TEST(NonZero, RunTimeValuesGoThroughTheCheckedConversion) {
    for (const std::uint32_t value : {0u, 1u, 6u, U32_MAX}) {
        const auto converted = NonZeroU32::from(value);
        ASSERT_EQ(converted.has_value(), value != 0) << value;
        if (converted) {
            EXPECT_EQ(converted->get(), value);
        } else {
            EXPECT_EQ(converted.error(), NonZeroError::Zero);
        }
    }
    // 2^32 has all of its low 32 bits clear, so a zero check made on a value cut down to 32 bits
    // would reject it by mistake.
    for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1} << 32, U64_MAX}) {
        const auto converted = NonZeroU64::from(value);
        ASSERT_EQ(converted.has_value(), value != 0) << value;
        if (converted) {
            EXPECT_EQ(*converted, value);
        }
    }
    // Widening needs no check, because a non-zero 32-bit count stays non-zero in 64 bits; it
    // happens implicitly here and must keep the value.
    const NonZeroU64 widened = NonZeroU32(U32_MAX);
    EXPECT_EQ(widened, std::uint64_t{U32_MAX});
    EXPECT_EQ(fmt::format("{} / {:?}", NonZeroError(NonZeroError::Zero), NonZeroError(NonZeroError::Zero)),
              "The value must not be zero / Zero");
    EXPECT_EQ(fmt::format("{} {:?}", NonZeroU32(7), NonZeroU64(U64_MAX)), "7 18446744073709551615");
}

TEST(NonZero, CheckedAddStopsAtTheEndOfTheType) {
    struct Case {
        std::uint32_t start;
        std::uint32_t added;
        std::optional<std::uint32_t> sum;
    };
    // The three rows without a sum all add up to exactly 2^32, for example 6 + (U32_MAX - 5).
    // Wrapped to 32 bits that would be 0, the one value the result type cannot hold. The rows next
    // to them end at U32_MAX, the last sum that fits. Adding 0 is allowed, since the added amount
    // is a plain integer.
    const Case cases[] = {
        {1, 0, 1},
        {6, 1, 7},
        {1, U32_MAX - 1, U32_MAX},
        {1, U32_MAX, std::nullopt},
        {U32_MAX, 0, U32_MAX},
        {U32_MAX, 1, std::nullopt},
        {6, U32_MAX - 5, std::nullopt},
    };
    for (const Case& c : cases) {
        // The conversion is dereferenced without a check, so every start in the table has to be
        // non-zero.
        const auto sum = NonZeroU32::from(c.start)->checked_add(c.added);
        // Unwrapping inside the optional lets a missing sum compare equal to nullopt in the same
        // expectation.
        EXPECT_EQ(sum.transform([](NonZeroU32 n) { return n.get(); }), c.sum) << c.start << " + " << c.added;
    }
}

// The chain is taken from the largest side in single precision: from the
// smallest side to the largest a 32-bit extent can have.
TEST(NonZeroImageSizes, CompleteChainOverTheWholeExtentRange) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t depth;
        std::uint32_t levels;
    };
    // The expected count is floor(log2(largest side)) + 1. A side of 3 gives log2 = 1.58, so 1 + 1
    // = 2 levels, and 2^31 gives 31 + 1 = 32. U32_MAX becomes 2^32 in single precision and gives
    // 33, one more than exact integer arithmetic would. The largest side moves between width,
    // height and depth so that each of them is seen to take part.
    const Case cases[] = {
        {1, 1, 1, 1},
        {2, 1, 1, 2},
        {1, 3, 1, 2},
        {1, 1, 1u << 31, 32},
        {U32_MAX, 1, 1, 33},  // rounds to 2^32 as a float
        {1, U32_MAX, 1, 33},
        {1, 1, U32_MAX, 33},
    };
    for (const Case& c : cases) {
        const auto width = NonZeroU32::from(c.width);
        const auto height = NonZeroU32::from(c.height);
        const auto depth = NonZeroU32::from(c.depth);
        // This must hold before the three values are dereferenced below.
        ASSERT_TRUE(width && height && depth);
        EXPECT_EQ(ImageSize::complete_mipmap_chain_mipmaps(*width, *height, *depth), c.levels)
            << c.width << "x" << c.height << "x" << c.depth;
        // Asking for Most has to arrive at the same number as the static function above.
        EXPECT_EQ(ImageSize(ImageSize::new_3d(*width, *height, *depth, MipmapLevels::Most())).mipmap_levels(),
                  c.levels);
    }
    EXPECT_EQ(ImageSize(ImageSize::new_1d(U32_MAX, U32_MAX, MipmapLevels::Most())).mipmap_levels(), 33u);
    // A custom level count is kept as given and not cut to the complete chain, which would be 33
    // levels here.
    EXPECT_EQ(ImageSize(ImageSize::new_2d(1, U32_MAX, 1, MipmapLevels::Custom(U32_MAX))).mipmap_levels(),
              U32_MAX);
}

// Six more layers than asked for, as long as the count fits in 32 bits.
TEST(NonZeroImageSizes, CubeCompatibleLayerCountNeverWraps) {
    struct Case {
        std::uint32_t asked;
        std::optional<std::uint32_t> layers;
    };
    // The limit lies where asked + 6 reaches 2^32: U32_MAX - 6 still gives U32_MAX, while U32_MAX
    // - 5 would wrap to 0. Asking for 0 is valid because the six added layers already make the
    // count non-zero.
    const Case cases[] = {
        {0, 6},
        {1, 7},
        {U32_MAX - 6, U32_MAX},
        {U32_MAX - 5, std::nullopt},
        {U32_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto size = ImageSizeCubeCompatible::create(16, c.asked, MipmapLevels::Most());
        ASSERT_EQ(size.has_value(), c.layers.has_value()) << c.asked;
        if (size) {
            EXPECT_EQ((*size)->array_layers(), *c.layers);
            // A side of 16 gives log2 = 4 and so 5 levels, whatever the layer count is.
            EXPECT_EQ((*size)->mipmap_levels(), 5u);
        } else {
            EXPECT_EQ(size.error(), ImageSizeError::TooManyArrayLayers);
            EXPECT_EQ(fmt::format("{}", size.error()), "The array layer count does not fit in 32 bits");
        }
    }
}

TEST(NonZeroImageSizes, CreateInfoWithAZeroFieldGivesNoSize) {
    // A complete, valid description; the loops below copy it and clear one field at a time, so a
    // failure can come from that field alone.
    VkImageCreateInfo full{};
    full.imageType = VK_IMAGE_TYPE_3D;
    full.extent = {4, 5, 6};
    full.mipLevels = 3;
    full.arrayLayers = 1;
    // In create, the layer count (1) comes before the level count (3). The values differ, so
    // swapping the two would break the equality.
    EXPECT_EQ(ImageSize::from_image_create_info(full), ImageSize::create(VK_IMAGE_TYPE_3D, 4, 5, 6, 1, 3));

    // Pointers to members let one loop body clear each field in turn.
    std::uint32_t VkImageCreateInfo::*const counts[] = {&VkImageCreateInfo::mipLevels,
                                                         &VkImageCreateInfo::arrayLayers};
    std::uint32_t VkExtent3D::*const sides[] = {&VkExtent3D::width, &VkExtent3D::height, &VkExtent3D::depth};
    for (const auto count : counts) {
        VkImageCreateInfo info = full;
        info.*count = 0;
        const auto size = ImageSize::from_image_create_info(info);
        ASSERT_FALSE(size);
        EXPECT_EQ(size.error(), NonZeroError::Zero);
    }
    for (const auto side : sides) {
        VkImageCreateInfo info = full;
        info.extent.*side = 0;
        EXPECT_FALSE(ImageSize::from_image_create_info(info));
    }
}

}  // namespace
}  // namespace brindok_core::resource::image::params
