// Shared render settings: the choices made from the surface's capabilities.
#include "gorlet_benches/src/settings.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

namespace settings = gorlet_benches::settings;

// Builds capabilities with the given image counts and the identity transform alone. All other
// fields are zero, so a test about extents or other transforms has to set them itself.
VkSurfaceCapabilitiesKHR capabilities(std::uint32_t min_images, std::uint32_t max_images) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageCount = min_images;
    caps.maxImageCount = max_images;
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    return caps;
}

// One image above the minimum, cut to the maximum when there is one. In Vulkan a maximum of 0
// means no limit, so {2, 0} gives 3, while {1, 1} would give 2 and is cut back to 1.
TEST(Settings, SwapchainImageCountIsOneAboveTheMinimumUnlessFixed) {
    struct Case {
        std::uint32_t min, max, expected;
    };
    const Case cases[] = {
        {2, 0, 3},  // no upper limit
        {3, 3, 3},  // exactly one count allowed
        {2, 8, 3},
        {1, 1, 1},
        {2, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings::swapchain_image_count(capabilities(c.min, c.max)), c.expected)
            << "min " << c.min << ", max " << c.max;
    }
}

TEST(Settings, PreTransformIsIdentityWhenSupportedElseTheCurrentOne) {
    VkSurfaceCapabilitiesKHR caps = capabilities(2, 0);
    // Identity must win even though the surface is currently rotated.
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    EXPECT_EQ(settings::swapchain_pre_transform(caps), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);

    // Without identity two rotations remain, and the current one, 90 degrees, is taken, not just
    // any supported one.
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
    EXPECT_EQ(settings::swapchain_pre_transform(caps), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
}

// The minimum extent, not the current one, sizes everything that follows the
// swapchain.
TEST(Settings, MinimumExtentSizesSwapchainViewportScissorAndDepth) {
    VkSurfaceCapabilitiesKHR caps = capabilities(2, 0);
    caps.minImageExtent = {800, 450};
    caps.currentExtent = {1200, 675};
    caps.maxImageExtent = {4096, 4096};

    // The window and the current extent agree on 1200 x 675, so getting 800 x 450 shows that the
    // minimum was used.
    const VkExtent2D extent = settings::swapchain_extent(caps, {1200, 675});
    EXPECT_EQ(extent.width, 800u);
    EXPECT_EQ(extent.height, 450u);

    // Viewport, scissor and depth image are all derived from the returned extent. They have to
    // agree with the swapchain images, or drawing would be cut off or the attachments would not
    // match.
    const VkViewport viewport = settings::viewport(extent);
    EXPECT_EQ(viewport.width, 800.0f);
    EXPECT_EQ(viewport.height, 450.0f);
    const VkRect2D scissor = settings::scissor(extent);
    EXPECT_EQ(scissor.extent.width, 800u);
    EXPECT_EQ(scissor.extent.height, 450u);
    const VkImageCreateInfo depth = settings::depth_image_create_info(extent);
    EXPECT_EQ(depth.extent.width, 800u);
    EXPECT_EQ(depth.extent.height, 450u);
    EXPECT_EQ(depth.extent.depth, 1u);
}

// A surface that takes its size from the swapchain (a Wayland surface, whose
// smallest extent is one pixel) gets the window's size, within the range the
// surface allows.
TEST(Settings, ASurfaceSizedByItsSwapchainGetsTheWindowsSizeWithinItsRange) {
    VkSurfaceCapabilitiesKHR caps = capabilities(2, 0);
    // This marker in place of a size says that the surface has none of its own, which is what
    // makes the window's size count.
    caps.currentExtent = {settings::EXTENT_SET_BY_SWAPCHAIN, settings::EXTENT_SET_BY_SWAPCHAIN};
    caps.minImageExtent = {1, 1};
    // The limits differ per axis, so mixing up width and height would show: 5000 x 2000 is cut to
    // 4096 x 1024, each side by its own maximum. A window of 0 x 0 is raised to 1 x 1, as Vulkan
    // does not allow an empty swapchain.
    caps.maxImageExtent = {4096, 1024};
    struct Case {
        VkExtent2D window, expected;
    };
    const Case cases[] = {
        {{1200, 675}, {1200, 675}},
        {{5000, 2000}, {4096, 1024}},  // above the maximum
        {{0, 0}, {1, 1}},              // below the minimum
    };
    for (const Case& c : cases) {
        const VkExtent2D extent = settings::swapchain_extent(caps, c.window);
        EXPECT_EQ(extent.width, c.expected.width) << c.window.width << "x" << c.window.height;
        EXPECT_EQ(extent.height, c.expected.height) << c.window.width << "x" << c.window.height;
    }
}

}  // namespace
