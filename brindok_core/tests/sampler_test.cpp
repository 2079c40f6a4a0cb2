// Sampler create infos and the clamp address modes on their own, then a
// sampler of each kind on lavapipe behind the test layer.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/descriptor/sampler/sampler.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace brindok_core::test {
namespace {

using gorlet::test::layer::handle_value;
using descriptor::sampler::params::AddressModeClamp;
using descriptor::sampler::Sampler;
using descriptor::sampler::params::SamplerCreateInfo;
using descriptor::sampler::error::SamplerError;

// Builds the one generic create info that several tests share. The two filters differ, as do the
// three address modes, so a conversion that swaps two of those fields is caught. The initialiser
// is positional: the minifying filter comes first, then the magnifying one. The optionals default
// to empty, which is how a test asks for no anisotropy, compare op or border colour.
SamplerCreateInfo generic(float min_lod, float max_lod, std::optional<float> max_anisotropy = std::nullopt,
                          std::optional<VkCompareOp> compare_op = std::nullopt,
                          std::optional<VkBorderColor> border_color = std::nullopt) {
    return SamplerCreateInfo::Generic{
        VK_FILTER_LINEAR,
        VK_FILTER_NEAREST,
        VK_SAMPLER_MIPMAP_MODE_LINEAR,
        {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
         VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER},
        0.5f,
        max_anisotropy,
        compare_op,
        min_lod,
        max_lod,
        border_color,
    };
}

TEST(SamplerCreateInfos, RestrictedKinds) {
    // Two different modes, so that the U and V checks below would notice an exchange.
    const std::array modes{AddressModeClamp(AddressModeClamp::CLAMP_TO_EDGE),
                           AddressModeClamp(AddressModeClamp::CLAMP_TO_BORDER)};
    const VkSamplerCreateInfo unnormalized =
        SamplerCreateInfo(SamplerCreateInfo::Unnormalized{VK_FILTER_LINEAR, modes}).to_vk();
    const VkSamplerCreateInfo subsampled =
        SamplerCreateInfo(SamplerCreateInfo::Subsampled{VK_FILTER_LINEAR, modes}).to_vk();
    for (const VkSamplerCreateInfo& info : {unnormalized, subsampled}) {
        EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        EXPECT_EQ(info.pNext, nullptr);
        EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
        EXPECT_EQ(info.minFilter, VK_FILTER_LINEAR);
        EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
        // The raw Vulkan values: 2 is CLAMP_TO_EDGE and 3 is CLAMP_TO_BORDER, in the order of
        // `modes`. These kinds take modes for U and V only, so W stays at 0, which is REPEAT.
        EXPECT_EQ(info.addressModeU, 2);
        EXPECT_EQ(info.addressModeV, 3);
        EXPECT_EQ(info.addressModeW, 0);
        EXPECT_EQ(info.mipLodBias, 0.0f);
        EXPECT_EQ(info.anisotropyEnable, VK_FALSE);
        EXPECT_EQ(info.maxAnisotropy, 0.0f);
        EXPECT_EQ(info.compareEnable, VK_FALSE);
        EXPECT_EQ(info.compareOp, 0);
        EXPECT_EQ(info.minLod, 0.0f);
        // Vulkan demands a zero LOD range, equal filters and nearest mipmapping for unnormalized
        // coordinates and for subsampled samplers, so the caller gets no say in these fields.
        EXPECT_EQ(info.maxLod, 0.0f);
        EXPECT_EQ(info.borderColor, 0);
    }
    EXPECT_EQ(unnormalized.flags, 0u);
    EXPECT_EQ(unnormalized.unnormalizedCoordinates, VK_TRUE);
    // Bit 1 is VK_SAMPLER_CREATE_SUBSAMPLED_BIT_EXT. This flag and unnormalizedCoordinates are
    // what tell the two restricted kinds apart; the loop above holds for both.
    EXPECT_EQ(subsampled.flags, 1u);
    EXPECT_EQ(subsampled.unnormalizedCoordinates, VK_FALSE);
}

TEST(SamplerCreateInfos, GenericKind) {
    const VkSamplerCreateInfo plain = generic(1.0f, 8.0f).to_vk();
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(plain.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(plain.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(plain.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(plain.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(plain.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(plain.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(plain.mipLodBias, 0.5f);
    EXPECT_EQ(plain.unnormalizedCoordinates, VK_FALSE);
    // No anisotropy, compare op or border colour: all off or zero.
    EXPECT_EQ(plain.anisotropyEnable, VK_FALSE);
    EXPECT_EQ(plain.maxAnisotropy, 0.0f);
    EXPECT_EQ(plain.compareEnable, VK_FALSE);
    EXPECT_EQ(plain.compareOp, 0);
    EXPECT_EQ(plain.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);

    // Giving an optional sets both halves of its pair: 16.0f turns anisotropyEnable on and becomes
    // maxAnisotropy, and the compare op does the same for compareEnable.
    const VkSamplerCreateInfo full =
        generic(0.0f, 4.0f, 16.0f, VK_COMPARE_OP_LESS_OR_EQUAL, VK_BORDER_COLOR_INT_OPAQUE_WHITE).to_vk();
    EXPECT_EQ(full.anisotropyEnable, VK_TRUE);
    EXPECT_EQ(full.maxAnisotropy, 16.0f);
    EXPECT_EQ(full.compareEnable, VK_TRUE);
    EXPECT_EQ(full.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(full.borderColor, VK_BORDER_COLOR_INT_OPAQUE_WHITE);

    // maxLod is never below minLod.
    struct Lods {
        float min_lod, max_lod, expected_max;
    };
    // The third row asks for 3 to 1 and gets 3 to 3. The NaN row pins down how the larger value is
    // picked: NaN compares false with everything, so std::max(max_lod, min_lod) would return NaN,
    // while the arguments the other way round return 2.5. An unlimited maximum has to pass through
    // untouched.
    const Lods lods[] = {
        {1.0f, 8.0f, 8.0f},
        {2.0f, 2.0f, 2.0f},
        {3.0f, 1.0f, 3.0f},
        {0.0f, VK_LOD_CLAMP_NONE, VK_LOD_CLAMP_NONE},
        {5.0f, -std::numeric_limits<float>::infinity(), 5.0f},
        {2.5f, std::numeric_limits<float>::quiet_NaN(), 2.5f},
    };
    for (const Lods& l : lods) {
        SCOPED_TRACE(fmt::format("{} {}", l.min_lod, l.max_lod));
        const VkSamplerCreateInfo info = generic(l.min_lod, l.max_lod).to_vk();
        // Only the maximum gives way when the two conflict; the minimum is handed on as it came.
        EXPECT_EQ(info.minLod, l.min_lod);
        EXPECT_EQ(info.maxLod, l.expected_max);
    }
}

TEST(SamplerCreateInfos, AddressModeClampConversions) {
    // Comparing the result with a plain mode holds only if the conversion succeeded and gave that
    // mode, so no separate has_value() check is needed.
    EXPECT_EQ(AddressModeClamp::from(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE),
              AddressModeClamp(AddressModeClamp::CLAMP_TO_EDGE));
    EXPECT_EQ(AddressModeClamp::from(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER)->address_mode(),
              VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    struct Rejected {
        VkSamplerAddressMode mode;
        const char* text;
    };
    // The text names the mode by its Vulkan name without the prefix. A value without a known name,
    // here 9, must still give a message, with the number in place of the name.
    const Rejected rejected[] = {
        {VK_SAMPLER_ADDRESS_MODE_REPEAT, "Cannot convert from vk::SamplerAddressMode::REPEAT to AddressModeClamp"},
        {VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
         "Cannot convert from vk::SamplerAddressMode::MIRRORED_REPEAT to AddressModeClamp"},
        {VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
         "Cannot convert from vk::SamplerAddressMode::MIRROR_CLAMP_TO_EDGE to AddressModeClamp"},
        {static_cast<VkSamplerAddressMode>(9), "Cannot convert from vk::SamplerAddressMode::9 to AddressModeClamp"},
    };
    for (const Rejected& r : rejected) {
        const auto converted = AddressModeClamp::from(r.mode);
        // ASSERT rather than EXPECT, because error() may be read only when there is no value.
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error(), r.text);
    }
    EXPECT_EQ(fmt::format("{:?}", AddressModeClamp(AddressModeClamp::CLAMP_TO_BORDER)), "CLAMP_TO_BORDER");
    // Clamp modes print by name, but the filter prints as its Vulkan number, so VK_FILTER_NEAREST
    // shows as 0.
    EXPECT_EQ(fmt::format("{:?}", SamplerCreateInfo(SamplerCreateInfo::Subsampled{
                                      VK_FILTER_NEAREST,
                                      {AddressModeClamp::CLAMP_TO_EDGE, AddressModeClamp::CLAMP_TO_BORDER}})),
              "SamplerCreateInfo(Subsampled { filter: 0, address_mode: [CLAMP_TO_EDGE, CLAMP_TO_BORDER] })");
    // Shows the numbers behind generic(): linear is 1 and nearest is 0, and the address modes are
    // 0, 1 and 3. Whole floats print without a fraction, so 4.0f becomes Some(4), and an empty
    // optional prints as None.
    EXPECT_EQ(fmt::format("{:?}", generic(0.0f, 1.0f, 4.0f)),
              "SamplerCreateInfo(Generic { min_filter: 1, mag_filter: 0, mipmap_mode: 1, "
              "address_mode: [0, 1, 3], mip_lod_bias: 0.5, max_anisotropy: Some(4), compare_op: None, "
              "min_lod: 0, max_lod: 1, border_color: None })");
}

class SamplerTest : public ::testing::Test {
protected:
    const util::Shared<device::Device>& device() const { return data_.device; }

    // GoogleTest builds a new fixture object for each test, so each test has its own device and
    // its own count of device owners.
    device::DeviceData data_ = make_device();
};

// One sampler of each kind. (The subsampled kind is meant for
// VK_EXT_fragment_density_map images; lavapipe creates it without that
// extension.)
TEST_F(SamplerTest, ASamplerOfEachKind) {
    const std::array modes{AddressModeClamp(AddressModeClamp::CLAMP_TO_EDGE),
                           AddressModeClamp(AddressModeClamp::CLAMP_TO_EDGE)};
    const SamplerCreateInfo infos[] = {
        SamplerCreateInfo::Unnormalized{VK_FILTER_NEAREST, modes},
        SamplerCreateInfo::Subsampled{VK_FILTER_LINEAR, modes},
        generic(0.0f, VK_LOD_CLAMP_NONE),
    };
    for (const SamplerCreateInfo& info : infos) {
        SCOPED_TRACE(fmt::format("{:?}", info));
        // Emptying the record on each turn is what lets the checks below expect exactly one create
        // and one destroy call per sampler.
        clear_record();
        std::optional<util::Shared<Sampler>> made;
        {
            auto sampler = Sampler::create(device(), info);
            ASSERT_TRUE(sampler.has_value()) << fmt::format("{:?}", sampler.error());
            // The owner moves out of the result, whose scope ends here, so `made` is the test's
            // only owner and resetting it must destroy the sampler.
            made = std::move(*sampler);
        }
        const auto created = recorded_calls_of("vkCreateSampler");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].handle("device"), handle_value(device()->handle()));
        // Taken while the sampler still exists, since the destroy call is compared with it after
        // the object is gone.
        const std::uint64_t handle = handle_value((*made)->handle());
        EXPECT_EQ(created[0].created(), handle);
        // Compares the identity of the device object, so a second wrapper around the same VkDevice
        // would not pass.
        EXPECT_TRUE(util::Shared<device::Device>::ptr_eq((*made)->device(), device()));
        EXPECT_EQ(fmt::format("{:?}", **made),
                  fmt::format("Sampler {{ device: {:?}, sampler: <SAMPLER 0x{:x}>, "
                              "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                              *device(), handle));
        // Dropping the last owner has to destroy the Vulkan sampler at once: the record is read
        // straight afterwards.
        made.reset();
        const auto destroyed = recorded_calls_of("vkDestroySampler");
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0].handle("sampler"), handle);
    }
}

TEST_F(SamplerTest, ListedFailuresComeBackAsErrors) {
    // The number of device owners before any attempt. A failed create must give back whatever
    // owner it took, so the count has to return to this after each turn.
    const std::size_t owners = device().use_count();
    for (const SamplerError expected : {SamplerError::ERROR_OUT_OF_HOST_MEMORY,
                                        SamplerError::ERROR_OUT_OF_DEVICE_MEMORY,
                                        SamplerError::ERROR_TOO_MANY_OBJECTS}) {
        // For ERROR_OUT_OF_HOST_MEMORY this gives "vkCreateSampler@1=VK_ERROR_OUT_OF_HOST_MEMORY".
        // The error's name is the Vulkan name without its VK_ prefix, so the injected result and
        // the expected error cannot drift apart.
        inject(fmt::format("vkCreateSampler@1=VK_{}", expected.name()));
        const auto failed = Sampler::create(device(), generic(0.0f, 1.0f));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), expected);
        EXPECT_EQ(device().use_count(), owners);
    }
    EXPECT_EQ(fmt::format("{}", SamplerError(SamplerError::ERROR_TOO_MANY_OBJECTS)),
              "Too many objects of the type have already been created");
}

using SamplerDeathTest = SamplerTest;

// A result outside the listed failures ends the process instead of coming back as an error. The
// injection is made inside the death statement, so it takes effect in the child process and not in
// this one. GoogleTest runs suites whose name ends in DeathTest ahead of the others.
TEST_F(SamplerDeathTest, UnlistedResultsStop) {
    EXPECT_DEATH(
        {
            inject("vkCreateSampler@1=VK_ERROR_FORMAT_NOT_SUPPORTED");
            (void)Sampler::create(device(), generic(0.0f, 1.0f));
        },
        "internal error: entered unreachable code: Cannot create SamplerError from Requested format "
        "is not supported on this device");
}

}  // namespace
}  // namespace brindok_core::test
