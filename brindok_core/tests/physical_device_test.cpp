// Physical device queries on lavapipe, and the conversions of their answers.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace {

using namespace brindok_core;
using brindok_core::test::clear_record;
using brindok_core::test::first_physical_device;
using brindok_core::test::inject;
using brindok_core::test::make_instance;
using brindok_core::test::recorded_calls_of;
using physical_device::PhysicalDevice;
using physical_device::enumerate::ImageFormatPropertiesError;
using physical_device::enumerate::PhysicalDeviceMemoryProperties;
using physical_device::enumerate::PhysicalDeviceProperties;

// The driver's own values are used to build the expected text, so the rendering checks below are
// about layout and order and not about particular numbers.
TEST(PhysicalDevice, PropertiesOfLavapipe) {
    const PhysicalDevice device = first_physical_device(make_instance());
    const PhysicalDeviceProperties properties = device.properties();
    // A lower bound, so that a newer driver still passes.
    EXPECT_GE(properties.api_version, util::fmt::VkVersion::create(1, 2, 0));
    EXPECT_EQ(properties.device_type, VK_PHYSICAL_DEVICE_TYPE_CPU);
    // Matched as a substring, because the driver puts build details next to this word in its
    // device name.
    EXPECT_NE(properties.device_name.text().find("llvmpipe"), std::string_view::npos)
        << properties.device_name.text();
    EXPECT_GT(properties.limits.maxImageDimension2D, 0u);

    const std::string rendering = fmt::format("{:?}", properties);
    // The prefix stops right before the UUID value, the next check picks up at the start of the
    // limits and the last one covers the tail. Together they fix the order of the fields without
    // spelling out all the limits.
    EXPECT_TRUE(rendering.starts_with(fmt::format(
        "PhysicalDeviceProperties {{ api_version: {:?}, driver_version: {:?}, vendor_id: 0x{:x}, "
        "device_id: 0x{:x}, device_type: VK_PHYSICAL_DEVICE_TYPE_CPU, device_name: {}, "
        "pipeline_cache_uuid: ",
        properties.api_version, properties.driver_version, properties.vendor_id,
        properties.device_id, properties.device_name.text())))
        << rendering;
    EXPECT_NE(rendering.find(fmt::format(", limits: VkPhysicalDeviceLimits {{ maxImageDimension1D: {}, ",
                                         properties.limits.maxImageDimension1D)),
              std::string::npos);
    EXPECT_NE(rendering.find(fmt::format("maxComputeWorkGroupCount: [{}, {}, {}]",
                                         properties.limits.maxComputeWorkGroupCount[0],
                                         properties.limits.maxComputeWorkGroupCount[1],
                                         properties.limits.maxComputeWorkGroupCount[2])),
              std::string::npos);
    EXPECT_TRUE(rendering.ends_with(fmt::format(
        "sparse_properties: VkPhysicalDeviceSparseProperties {{ residencyStandard2DBlockShape: {}, "
        "residencyStandard2DMultisampleBlockShape: {}, residencyStandard3DBlockShape: {}, "
        "residencyAlignedMipSize: {}, residencyNonResidentStrict: {} }} }}",
        properties.sparse_properties.residencyStandard2DBlockShape,
        properties.sparse_properties.residencyStandard2DMultisampleBlockShape,
        properties.sparse_properties.residencyStandard3DBlockShape,
        properties.sparse_properties.residencyAlignedMipSize,
        properties.sparse_properties.residencyNonResidentStrict)))
        << rendering;
}

// The limits render every member in the registry's order, by its kind:
// numbers, Booleans as 0/1, sample-count flags as numbers, arrays as lists.
TEST(PhysicalDeviceLimits, RenderEveryMemberInOrder) {
    // Zero-initialised, so the members not set below print as 0 and can appear as neighbours in
    // the expected fragments.
    VkPhysicalDeviceLimits limits{};
    limits.maxImageDimension1D = 16384;
    limits.maxImageDimension2D = 8192;
    // Given in hexadecimal but expected in decimal, as 65536.
    limits.bufferImageGranularity = 0x10000;
    limits.maxComputeWorkGroupCount[0] = 65535;
    limits.maxComputeWorkGroupCount[1] = 2;
    limits.maxComputeWorkGroupCount[2] = 3;
    limits.maxSamplerLodBias = 15.5f;
    limits.viewportBoundsRange[0] = -32768.0f;
    limits.viewportBoundsRange[1] = 32767.0f;
    limits.minTexelOffset = -32;
    // The two bits are 1 and 4, so the flags must print as the number 5.
    limits.framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    limits.timestampComputeAndGraphics = VK_TRUE;
    // With one element set, the array must print as [0, 64], which shows that both elements are
    // written and in which order.
    limits.pointSizeRange[1] = 64.0f;
    limits.nonCoherentAtomSize = 256;
    const std::string rendering = fmt::format("{:?}", util::fmt::VkValue<VkPhysicalDeviceLimits>{limits});
    EXPECT_TRUE(rendering.starts_with(
        "VkPhysicalDeviceLimits { maxImageDimension1D: 16384, maxImageDimension2D: 8192, maxImageDimension3D: 0, "))
        << rendering;
    // Each fragment begins and ends at a separator, so a field name or value cannot match as part
    // of a longer one. Fragments with several fields also fix the order of neighbours.
    for (const std::string_view field :
         {", maxSamplerAllocationCount: 0, bufferImageGranularity: 65536, sparseAddressSpaceSize: 0, ",
          ", maxComputeWorkGroupCount: [65535, 2, 3], maxComputeWorkGroupInvocations: 0, maxComputeWorkGroupSize: [0, 0, 0], ",
          ", maxSamplerLodBias: 15.5, ", ", viewportBoundsRange: [-32768, 32767], ", ", minTexelOffset: -32, ",
          ", framebufferColorSampleCounts: 5, ", ", timestampComputeAndGraphics: 1, timestampPeriod: 0, ",
          ", pointSizeRange: [0, 64], lineWidthRange: [0, 0], "}) {
        EXPECT_NE(rendering.find(field), std::string::npos) << field << " in " << rendering;
    }
    // The end of the text is pinned to the last member and the closing brace. The colon count that
    // follows works because each field prints exactly one colon and neither the structure's name
    // nor any value contains one.
    EXPECT_TRUE(rendering.ends_with(", optimalBufferCopyRowPitchAlignment: 0, nonCoherentAtomSize: 256 }"))
        << rendering;
    // One field per member of the structure, 106 of them.
    EXPECT_EQ(std::count(rendering.begin(), rendering.end(), ':'), 106);
}

TEST(PhysicalDeviceProperties, ConvertsEveryFieldAndRejectsANameThatIsNotUtf8) {
    VkPhysicalDeviceProperties raw{};
    // The arguments are variant, major, minor and patch; the variant is 0 and is left out of the
    // expected v1.2.131.
    raw.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 131);
    raw.driverVersion = VK_MAKE_API_VERSION(0, 0, 1, 0);
    // 4318 is 0x10de, the form expected in the rendering.
    raw.vendorID = 4318;
    raw.deviceID = 0x1f00;
    raw.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    std::strcpy(raw.deviceName, "Some GPU");
    // Each byte holds its own index, so a byte out of place would show in the rendered UUID, which
    // is grouped as 4, 2, 2, 2 and 6 bytes.
    for (std::uint8_t i = 0; i < VK_UUID_SIZE; ++i) raw.pipelineCacheUUID[i] = i;
    raw.limits.maxPushConstantsSize = 128;

    const auto converted = PhysicalDeviceProperties::from(raw);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->limits.maxPushConstantsSize, 128u);
    EXPECT_TRUE(fmt::format("{:?}", *converted)
                    .starts_with("PhysicalDeviceProperties { api_version: v1.2.131, driver_version: "
                                 "v0.1.0, vendor_id: 0x10de, device_id: 0x1f00, device_type: "
                                 "VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, device_name: Some GPU, "
                                 "pipeline_cache_uuid: 00010203-0405-0607-0809-0a0b0c0d0e0f, limits: "))
        << fmt::format("{:?}", *converted);

    // The byte 0xc0 cannot occur in valid UTF-8. The four bytes before it, "GPU" and a space, are
    // valid, so the error must report 4 as the length of the good prefix. The other fields keep
    // their accepted values, which leaves the name as the sole cause of the failure.
    std::strcpy(raw.deviceName, "GPU \xc0\xaf");
    const auto bad = PhysicalDeviceProperties::from(raw);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().valid_up_to, 4u);
}

TEST(PhysicalDeviceMemoryProperties, ListsAreAsLongAsTheCountsAndNeverLonger) {
    VkPhysicalDeviceMemoryProperties raw{};
    // Both arrays are filled to their full capacity, beyond what most cases count, so an entry
    // taken from past the count would carry real data and not zeros. The flags equal the index,
    // which the loop below uses to check the order.
    for (std::uint32_t i = 0; i < VK_MAX_MEMORY_TYPES; ++i) raw.memoryTypes[i] = {i, i % 3};
    for (std::uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; ++i) raw.memoryHeaps[i] = {1024u * (i + 1), i & 1};
    struct Case {
        std::uint32_t type_count, heap_count;
        std::size_t types, heaps;
    };
    // In the third row, 0x10b is 267 and its low byte is 0x0b = 11, and 0x203 is 515 with low byte
    // 3. Limiting without masking would give 32 and 16 there. In the last row both counts fit in a
    // byte but exceed the arrays, so they are cut to 32 types and 16 heaps.
    const Case cases[] = {
        {11, 3, 11, 3},
        {0, 0, 0, 0},
        {0x10b, 0x203, 11, 3},  // only the low byte counts
        {40, 200, 32, 16},      // a count past the arrays stops at their end
    };
    for (const Case& c : cases) {
        raw.memoryTypeCount = c.type_count;
        raw.memoryHeapCount = c.heap_count;
        const auto converted = PhysicalDeviceMemoryProperties::from(raw);
        EXPECT_EQ(converted.memory_types.size(), c.types);
        EXPECT_EQ(converted.memory_heaps.size(), c.heaps);
        for (std::size_t i = 0; i < converted.memory_types.size(); ++i) {
            EXPECT_EQ(converted.memory_types[i].propertyFlags, i);
        }
    }
    // Two types and one heap from the same arrays: the flags print in hexadecimal, while the heap
    // index and size print in decimal.
    raw.memoryTypeCount = 2;
    raw.memoryHeapCount = 1;
    EXPECT_EQ(fmt::format("{:?}", PhysicalDeviceMemoryProperties::from(raw)),
              "PhysicalDeviceMemoryProperties { memory_types: [VkMemoryType { propertyFlags: 0x0, "
              "heapIndex: 0 }, VkMemoryType { propertyFlags: 0x1, heapIndex: 1 }], memory_heaps: "
              "[VkMemoryHeap { size: 1024, flags: 0x0 }] }");
}

TEST(PhysicalDevice, MemoryPropertiesMatchTheDriver) {
    const PhysicalDevice device = first_physical_device(make_instance());
    VkPhysicalDeviceMemoryProperties raw{};
    // Asks the driver directly through the instance's function table, which gives a reference that
    // does not pass through the conversion under test.
    device.instance()->table().vkGetPhysicalDeviceMemoryProperties(device.handle(), &raw);
    const auto converted = device.memory_properties();
    // These two must stop the test on a mismatch, since the loop below indexes the raw array by
    // the converted size.
    ASSERT_EQ(converted.memory_types.size(), raw.memoryTypeCount);
    ASSERT_EQ(converted.memory_heaps.size(), raw.memoryHeapCount);
    // Without at least one type the loop below would check nothing.
    EXPECT_GE(converted.memory_types.size(), 1u);
    for (std::size_t i = 0; i < converted.memory_types.size(); ++i) {
        EXPECT_EQ(converted.memory_types[i].propertyFlags, raw.memoryTypes[i].propertyFlags);
        EXPECT_EQ(converted.memory_types[i].heapIndex, raw.memoryTypes[i].heapIndex);
    }
}

TEST(PhysicalDevice, LavapipeHasOneQueueFamilyWithGraphics) {
    const PhysicalDevice device = first_physical_device(make_instance());
    EXPECT_EQ(device.queue_family_count(), 1u);
    const auto families = device.queue_family_properties();
    // The count and the list come from separate queries and must agree; stopping here also
    // protects the access to the first element.
    ASSERT_EQ(families.size(), 1u);
    EXPECT_TRUE(families[0].queueFlags & VK_QUEUE_GRAPHICS_BIT);
    EXPECT_GE(families[0].queueCount, 1u);
}

TEST(PhysicalDevice, FeaturesAndFormatSupport) {
    const PhysicalDevice device = first_physical_device(make_instance());
    VkPhysicalDeviceFeatures raw{};
    device.instance()->table().vkGetPhysicalDeviceFeatures(device.handle(), &raw);
    const VkPhysicalDeviceFeatures features = device.features();
    // A byte comparison is exact here, because the structure consists of VkBool32 members alone
    // and has no padding.
    EXPECT_EQ(std::memcmp(&features, &raw, sizeof raw), 0);

    const VkFormatProperties color = device.format_properties(VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(color.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
    const VkFormatProperties depth = device.format_properties(VK_FORMAT_D32_SFLOAT);
    EXPECT_TRUE(depth.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

TEST(PhysicalDevice, ImageFormatPropertiesAndTheirErrors) {
    const PhysicalDevice device = first_physical_device(make_instance());
    const auto supported = device.image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 0);
    ASSERT_TRUE(supported.has_value());
    EXPECT_GE(supported->maxExtent.width, 1024u);

    // A colour format cannot be a depth attachment.
    const auto unsupported = device.image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error(), ImageFormatPropertiesError::ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(fmt::format("{}", unsupported.error()), "Requested format is not supported on this device");

    // The first of each pair is the result code's name as the injection takes it, the second is
    // the error it must turn into.
    for (const auto& [code, variant] :
         {std::pair{"VK_ERROR_OUT_OF_HOST_MEMORY", ImageFormatPropertiesError::ERROR_OUT_OF_HOST_MEMORY},
          std::pair{"VK_ERROR_OUT_OF_DEVICE_MEMORY",
                    ImageFormatPropertiesError::ERROR_OUT_OF_DEVICE_MEMORY}}) {
        // The number after @ picks the call that fails, counted from the injection. The two
        // queries made earlier in this test do not use it up, and each pass of the loop starts
        // again at 1.
        inject(fmt::format("vkGetPhysicalDeviceImageFormatProperties@1={}", code));
        const auto failed = device.image_format_properties(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                           VK_IMAGE_TILING_OPTIMAL,
                                                           VK_IMAGE_USAGE_SAMPLED_BIT, 0);
        ASSERT_FALSE(failed.has_value()) << code;
        EXPECT_EQ(failed.error(), ImageFormatPropertiesError(variant));
    }
}

TEST(PhysicalDevice, ExtensionsListTheSwapchainAndFailWithListedCodes) {
    const PhysicalDevice device = first_physical_device(make_instance());
    const auto extensions = device.extensions_properties();
    ASSERT_TRUE(extensions.has_value());
    bool swapchain = false;
    // There are two layers of results: the whole enumeration can fail, and so can the conversion
    // of a single entry, so each entry is checked before it is read.
    for (const auto& extension : *extensions) {
        ASSERT_TRUE(extension.has_value());
        if (extension->extension_name == VK_KHR_SWAPCHAIN_EXTENSION_NAME) {
            swapchain = true;
            // The revision is a plain number shown through the version format, where it lands in
            // the patch part: revision 70 would read v0.0.70. This holds while the revision is
            // below 4096, the range of the 12 patch bits.
            EXPECT_EQ(fmt::format("{}", *extension),
                      fmt::format("VK_KHR_swapchain v0.0.{}", extension->spec_version.value()));
            EXPECT_EQ(fmt::format("{:?}", *extension),
                      fmt::format("DeviceExtensionProperties {{ extension_name: VK_KHR_swapchain, "
                                  "spec_version: v0.0.{} }}",
                                  extension->spec_version.value()));
        }
    }
    // The checks inside the loop run for the swapchain entry alone, so this makes sure they ran at
    // all.
    EXPECT_TRUE(swapchain);

    // Enumeration takes two calls, one for the count and one to fill the list. Failing the second
    // shows that an error after a successful count is still reported.
    inject("vkEnumerateDeviceExtensionProperties@2=VK_ERROR_OUT_OF_DEVICE_MEMORY");
    const auto failed = device.extensions_properties();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(fmt::format("{:?}", failed.error()), "ERROR_OUT_OF_DEVICE_MEMORY");
    inject("");
    // The failure leaves nothing behind: the same device value can enumerate again.
    EXPECT_TRUE(device.extensions_properties().has_value());
}

TEST(PhysicalDevice, MissingExtensionsAreTheRequestedNamesTheDeviceDoesNotOffer) {
    const PhysicalDevice device = first_physical_device(make_instance());
    // The last name starts with the name of an offered extension, so a comparison by prefix would
    // wrongly count it as present.
    const std::array<const char*, 3> names{"VK_GORLET_no_such_extension", "VK_KHR_swapchain",
                                           "VK_KHR_swapchain_mutable"};
    const auto missing = device.missing_extensions(names);
    ASSERT_TRUE(missing.has_value());
    // The missing names come back in the order they were requested.
    EXPECT_EQ(*missing, (std::vector<std::string>{"VK_GORLET_no_such_extension", "VK_KHR_swapchain_mutable"}));
    // Requesting nothing is a success with an empty list, not an error.
    EXPECT_EQ(device.missing_extensions({}), std::vector<std::string>{});

    // The star fails each call, so the test does not depend on how many the query makes. The
    // enumeration error must come through and not be taken for a device without extensions, which
    // would list all three names as missing.
    inject("vkEnumerateDeviceExtensionProperties@*=VK_ERROR_OUT_OF_HOST_MEMORY");
    const auto failed = device.missing_extensions(names);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error() == physical_device::enumerate::EnumerateError::ERROR_OUT_OF_HOST_MEMORY);
}

// What lavapipe supports of the version records depends on the version the
// device is used at: the instance's, when that is lower than the device's.
TEST(PhysicalDevice, SupportedFeaturesFollowTheVersionTheDeviceIsUsedAt) {
    using util::fmt::VkVersion;
    const PhysicalDevice at_1_3 = first_physical_device(make_instance());
    // The rest of the test relies on the default instance and the device both reaching 1.3, so a
    // lower version stops it here.
    ASSERT_EQ(at_1_3.api_version(), VkVersion::create(1, 3, 0));
    const physical_device::features::DeviceFeatures all = at_1_3.supported_features();
    const VkPhysicalDeviceFeatures core = at_1_3.features();
    EXPECT_EQ(std::memcmp(&all.core, &core, sizeof core), 0) << fmt::format("{:?}", all);
    EXPECT_EQ(all.vulkan12.timelineSemaphore, VK_TRUE);
    EXPECT_EQ(all.vulkan13.dynamicRendering, VK_TRUE);
    EXPECT_EQ(all.vulkan13.synchronization2, VK_TRUE);
    // One feature that the driver does not offer shows that the members carry real answers and are
    // not simply all switched on.
    EXPECT_EQ(all.vulkan11.protectedMemory, VK_FALSE);
    // The returned record must stand alone: a pNext kept from a query chain would point into the
    // storage of that query. The sType checked next stays set.
    EXPECT_EQ(all.vulkan12.pNext, nullptr);
    EXPECT_EQ(all.vulkan13.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    // Shows that the recorder sees this query at 1.3, which gives the empty record expected at 1.0
    // its meaning.
    const auto queries = recorded_calls_of("vkGetPhysicalDeviceFeatures2");
    ASSERT_FALSE(queries.empty());

    // The device itself supports 1.3, but with a 1.2 instance the lower of the two applies, so the
    // 1.3 record has to stay empty while the 1.2 record is still filled.
    const PhysicalDevice at_1_2 = first_physical_device(make_instance({}, {}, VkVersion::create(1, 2, 0)));
    EXPECT_EQ(at_1_2.api_version(), VkVersion::create(1, 2, 0));
    const auto below_1_3 = at_1_2.supported_features();
    EXPECT_EQ(below_1_3.vulkan12.timelineSemaphore, VK_TRUE);
    EXPECT_FALSE(below_1_3.any_vulkan13());

    // The 1.3 and 1.2 queries above left their calls in the record; they have to go before the 1.0
    // device is asked, or the last check would find them.
    clear_record();
    const PhysicalDevice at_1_0 = first_physical_device(make_instance({}, {}, VkVersion::create(1, 0, 0)));
    const auto core_only = at_1_0.supported_features();
    EXPECT_FALSE(core_only.any_vulkan11() || core_only.any_vulkan12() || core_only.any_vulkan13());
    // The core features are still answered at 1.0, and with the same value as at 1.3.
    EXPECT_EQ(core_only.core.shaderClipDistance, all.core.shaderClipDistance);
    // A 1.0 instance may not ask through vkGetPhysicalDeviceFeatures2.
    EXPECT_TRUE(recorded_calls_of("vkGetPhysicalDeviceFeatures2").empty());
}

TEST(DeviceFeatures, MissingFeaturesAreNamedByRecordAndMember) {
    physical_device::features::DeviceFeatures wanted;
    wanted.core.samplerAnisotropy = VK_TRUE;
    wanted.vulkan12.timelineSemaphore = VK_TRUE;
    wanted.vulkan13.dynamicRendering = VK_TRUE;
    wanted.vulkan13.maintenance4 = VK_TRUE;
    // Supports one of the four wanted features, so exactly the other three must be reported,
    // ordered by record and then by member.
    physical_device::features::DeviceFeatures supported;
    supported.vulkan12.timelineSemaphore = VK_TRUE;
    EXPECT_EQ(wanted.missing_from(supported),
              (std::vector<std::string>{"VkPhysicalDeviceFeatures::samplerAnisotropy",
                                        "VkPhysicalDeviceVulkan13Features::dynamicRendering",
                                        "VkPhysicalDeviceVulkan13Features::maintenance4"}));
    // The comparison is one-sided: the single feature set in supported is also set in wanted, so
    // nothing is missing in this direction, and the extra features of wanted do not matter.
    EXPECT_EQ(supported.missing_from(wanted), std::vector<std::string>{});
    EXPECT_FALSE(wanted.any_vulkan11());
    EXPECT_TRUE(wanted.any_vulkan12() && wanted.any_vulkan13());
    // The 1.1 record has nothing switched on and is left out of the text entirely; the line after
    // this one shows that with all records empty just the name remains.
    EXPECT_EQ(fmt::format("{:?}", wanted),
              "DeviceFeatures { core: [samplerAnisotropy], vulkan12: [timelineSemaphore], "
              "vulkan13: [dynamicRendering, maintenance4] }");
    EXPECT_EQ(fmt::format("{:?}", physical_device::features::DeviceFeatures{}), "DeviceFeatures");
    // The last member of each record is listed too (the lists come from the registry).
    wanted = {};
    // One last member is set in each of three records, and nothing is supported, so the count must
    // be 3. A member list that ends one entry early would give 2.
    wanted.core.inheritedQueries = VK_TRUE;
    wanted.vulkan11.shaderDrawParameters = VK_TRUE;
    wanted.vulkan12.subgroupBroadcastDynamicId = VK_TRUE;
    EXPECT_EQ(wanted.missing_from({}).size(), 3u);
}

// A list that grew between the count and the fill is asked for again.
TEST(PhysicalDevice, AnIncompleteExtensionListIsAskedForAgain) {
    const PhysicalDevice device = first_physical_device(make_instance());
    // The undisturbed list has to be taken before the injection, as it is the reference for the
    // size below.
    const auto clean = device.extensions_properties();
    ASSERT_TRUE(clean.has_value());
    // The second call is the one that fills the list. VK_INCOMPLETE is not an error code in
    // Vulkan: it means the array was too small and the list was cut short, so accepting it as
    // plain success would lose extensions.
    inject("vkEnumerateDeviceExtensionProperties@2=VK_INCOMPLETE");
    const auto again = device.extensions_properties();
    ASSERT_TRUE(again.has_value()) << fmt::format("{:?}", again.error());
    // An equal size shows that the repeated query neither kept the short list nor appended to
    // entries from the first attempt.
    EXPECT_EQ(again->size(), clean->size());
    inject("");
}

TEST(PhysicalDevice, ValuesOfOneHandleAreEqualAndKeepTheInstanceAlive) {
    // Starts from an empty record, so the vkDestroyInstance calls counted at the end belong to
    // this test.
    clear_record();
    // Declared outside the block so that it outlives the instance owner and both lists.
    std::optional<PhysicalDevice> kept;
    {
        const auto instance = make_instance();
        const auto first = instance::Instance::physical_devices(instance);
        const auto second = instance::Instance::physical_devices(instance);
        ASSERT_TRUE(first.has_value() && second.has_value());
        ASSERT_FALSE(first->empty());
        // Two separate enumerations return the same handle for a device, and equality follows the
        // handle and not the enumeration it came from.
        EXPECT_EQ(first->front(), second->front());
        EXPECT_EQ(fmt::format("{:?}", first->front()),
                  fmt::format("PhysicalDevice {{ physical_device: <PHYSICAL_DEVICE 0x{:x}> }}",
                              reinterpret_cast<std::uintptr_t>(first->front().handle())));
        kept = first->front();
    }
    // The program's instance owner and both lists are gone.
    EXPECT_EQ(kept->instance().use_count(), 1u);
    // The kept device is now the last owner, so the instance must not have been destroyed yet, and
    // the query after this shows that the handle still works.
    EXPECT_TRUE(recorded_calls_of("vkDestroyInstance").empty());
    EXPECT_EQ(kept->properties().device_type, VK_PHYSICAL_DEVICE_TYPE_CPU);
    kept.reset();
    // Dropping the last owner destroys the instance, exactly once.
    EXPECT_EQ(recorded_calls_of("vkDestroyInstance").size(), 1u);
}

}  // namespace
