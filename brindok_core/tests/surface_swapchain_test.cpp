/*
 * Runs surfaces and swapchains against a real Vulkan driver while a test layer records the calls
 * and can replace their results. A test typically builds its objects through the fixture, empties
 * the record, performs one operation, then compares the returned value with the recorded calls.
 * Emptying the record just before the operation is what makes exact call counts and destruction
 * orders meaningful. An injection names a function, which call to it is affected and the result to
 * report, and has to be cleared before the plain driver is asked again. Much of the checking
 * concerns ownership: who keeps an instance, surface, swapchain or device alive, and in which
 * order they go.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brindok_core/surface/surface.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/queue/family.hpp"
#include "brindok_core/tests/presentation_fixture.hpp"
#include "brindok_window/create_surface.hpp"
#include "brindok_window/shell.hpp"

namespace brindok_core::test {
namespace {

namespace layer = gorlet::test::layer;
using layer::handle_value;
using swapchain::AcquireSynchronization;
using testing::HasSubstr;
using testing::StartsWith;

// Reduces a result to text so that tables of cases can compare different error types in one
// column. The value itself is dropped: an expected<bool> holding false also gives "ok", so this
// tells success from failure and nothing more. Errors use the {:?} form, which is the bare name,
// whereas {} gives a sentence.
template <class T, class E>
std::string outcome(const std::expected<T, E>& result) {
    return result ? std::string("ok") : fmt::format("{:?}", result.error());
}

// ---------------------------------------------------------------- surfaces

class SurfaceTest : public PresentationTest {};

TEST_F(SurfaceTest, AnswersTheQueriesForARealWindow) {
    const surface::Surface surface = make_surface();
    const std::uint32_t families = physical_device().queue_family_count();

    // Each family only has to get an answer here, and false is a valid one; has_value() checks
    // that the query succeeded, not that the family can present.
    for (std::uint32_t family = 0; family < families; ++family) {
        EXPECT_TRUE(surface.physical_device_surface_support(physical_device(), family).has_value())
            << "family " << family;
    }
    // Comparing the expected with true fails both on an error and on a false answer, so family 0
    // has to be able to present to this window.
    EXPECT_EQ(surface.physical_device_surface_support(physical_device(), 0), true);

    const auto capabilities = surface.physical_device_surface_capabilities(physical_device());
    ASSERT_TRUE(capabilities) << outcome(capabilities);
    // Vulkan lets a platform report 0xFFFFFFFF here when the swapchain decides the size, so this
    // equality holds only where the surface takes its extent from the window.
    EXPECT_EQ(capabilities->currentExtent.width, WINDOW_WIDTH);
    EXPECT_EQ(capabilities->currentExtent.height, WINDOW_HEIGHT);
    EXPECT_GE(capabilities->minImageCount, 1u);

    // Count, then fill: two calls each, and the lists are what the driver
    // reports for the same questions.
    clear_record();
    const auto formats = surface.physical_device_surface_formats(physical_device());
    const auto modes = surface.physical_device_surface_present_modes(physical_device());
    ASSERT_TRUE(formats) << outcome(formats);
    ASSERT_TRUE(modes) << outcome(modes);
    // Counted before the direct loader calls below, which use the formats function again. Two
    // calls means the first fill was accepted; an incomplete list would have needed more.
    EXPECT_EQ(recorded_calls_of("vkGetPhysicalDeviceSurfaceFormatsKHR").size(), 2u);
    EXPECT_EQ(recorded_calls_of("vkGetPhysicalDeviceSurfacePresentModesKHR").size(), 2u);

    // Asks the driver directly through the surface's own function table, giving a reference list
    // that has not passed through the wrapper being tested.
    const auto& loader = surface.loader();
    std::uint32_t count = 0;
    loader.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device().handle(), *surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> driver_formats(count);
    loader.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device().handle(), *surface, &count,
                                                driver_formats.data());
    // Has to be an ASSERT: the loop below indexes both lists with one counter, so a length
    // mismatch would read past the end of the shorter one. Comparing by index also makes the
    // driver's order part of the check.
    ASSERT_EQ(formats->size(), driver_formats.size());
    ASSERT_FALSE(formats->empty());
    for (std::size_t i = 0; i < formats->size(); ++i) {
        EXPECT_EQ((*formats)[i].format, driver_formats[i].format) << i;
        EXPECT_EQ((*formats)[i].colorSpace, driver_formats[i].colorSpace) << i;
    }
    // FIFO is the one present mode Vulkan requires wherever surfaces are supported, so it can be
    // expected on any driver.
    EXPECT_THAT(*modes, testing::Contains(VK_PRESENT_MODE_FIFO_KHR));
}

TEST_F(SurfaceTest, AQueueFamilyIndexOutOfRangeAsksNoDriver) {
    const surface::Surface surface = make_surface();
    // The count doubles as the first invalid index: with 3 families the valid indices are 0 to 2,
    // and 3 must be refused.
    const std::uint32_t families = physical_device().queue_family_count();

    clear_record();
    EXPECT_EQ(outcome(surface.physical_device_surface_support(physical_device(), families)),
              "QueueFamilyIndexOutOfBounds");
    EXPECT_EQ(outcome(surface.physical_device_surface_support(physical_device(), UINT32_MAX)),
              "QueueFamilyIndexOutOfBounds");
    // The error alone would not show where it came from. An empty record proves the range is
    // checked before the driver is called, which matters because passing Vulkan an index out of
    // range is invalid use.
    EXPECT_TRUE(recorded_calls_of("vkGetPhysicalDeviceSurfaceSupportKHR").empty());

    // The largest valid index does reach the driver.
    EXPECT_TRUE(surface.physical_device_surface_support(physical_device(), families - 1));
    // The two refused queries left no trace, so exactly one call is expected for the valid index.
    EXPECT_EQ(recorded_calls_of("vkGetPhysicalDeviceSurfaceSupportKHR").size(), 1u);
    EXPECT_EQ(fmt::format("{}", surface::error::SurfaceSupportError(
                                    surface::error::SurfaceSupportError::QueueFamilyIndexOutOfBounds)),
              "Queue family index is greater or equal to the number of queue families for given "
              "physical device");
}

// Each query runs twice: once with an injected result, which must come back as the matching error,
// and once without, which must succeed on the same surface. The number after @ counts calls from
// the injection onwards, which is why several cases can name call 1 of the same function.
TEST_F(SurfaceTest, QueryFailuresComeBackAsTheirErrorsAndTheSurfaceStaysUsable) {
    const surface::Surface surface = make_surface();
    const auto& device = physical_device();
    struct Case {
        const char* injection;
        // The lambdas capture the surface and device by reference, so both must outlive the table.
        // Returning text hides the different result types of the four queries.
        std::function<std::string()> query;
        std::string error;
    };
    const Case cases[] = {
        {"vkGetPhysicalDeviceSurfaceSupportKHR@1=VK_ERROR_SURFACE_LOST_KHR",
         [&] { return outcome(surface.physical_device_surface_support(device, 0)); },
         "ERROR_SURFACE_LOST_KHR"},
        {"vkGetPhysicalDeviceSurfaceSupportKHR@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         [&] { return outcome(surface.physical_device_surface_support(device, 0)); },
         "ERROR_OUT_OF_HOST_MEMORY"},
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR@1=VK_ERROR_SURFACE_LOST_KHR",
         [&] { return outcome(surface.physical_device_surface_capabilities(device)); },
         "ERROR_SURFACE_LOST_KHR"},
        // The second call is the one that fills the list.
        {"vkGetPhysicalDeviceSurfaceFormatsKHR@2=VK_ERROR_SURFACE_LOST_KHR",
         [&] { return outcome(surface.physical_device_surface_formats(device)); },
         "ERROR_SURFACE_LOST_KHR"},
        {"vkGetPhysicalDeviceSurfacePresentModesKHR@2=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         [&] { return outcome(surface.physical_device_surface_present_modes(device)); },
         "ERROR_OUT_OF_DEVICE_MEMORY"},
    };
    for (const Case& c : cases) {
        inject(c.injection);
        EXPECT_EQ(c.query(), c.error) << c.injection;
        // Cleared before the second query so that it meets the plain driver. This is an ASSERT
        // because a leftover injection would also distort the cases that follow.
        ASSERT_TRUE(layer::clear_injections());
        EXPECT_EQ(c.query(), "ok") << "after " << c.injection;
    }
}

// A list that grew between the count and the fill is asked for again.
TEST_F(SurfaceTest, AnIncompleteListIsAskedForAgain) {
    const surface::Surface surface = make_surface();
    const auto clean = surface.physical_device_surface_present_modes(physical_device());
    ASSERT_TRUE(clean.has_value());
    // Call 1 after this line is the count and call 2 the fill. VK_INCOMPLETE is a success code in
    // Vulkan, so code that only looks for errors would accept the short list; comparing with the
    // earlier clean answer catches that.
    inject("vkGetPhysicalDeviceSurfacePresentModesKHR@2=VK_INCOMPLETE");
    const auto again = surface.physical_device_surface_present_modes(physical_device());
    ASSERT_TRUE(again.has_value()) << fmt::format("{:?}", again.error());
    EXPECT_EQ(*again, *clean);
}

TEST_F(SurfaceTest, KeepsItsInstanceAliveAndIsDestroyedBeforeIt) {
    // An instance made for this test alone lets the owner count be checked exactly and lets its
    // destruction be observed when the surface goes.
    auto own_instance = make_instance(brindok_window::shell::required_extensions(window()));
    // Read now because own_instance is moved into the surface below and can't be used afterwards.
    const VkInstance instance_handle = own_instance->handle();
    std::optional<surface::Surface> surface;
    {
        auto made = brindok_window::shell::create_surface(std::move(own_instance), window());
        ASSERT_TRUE(made) << outcome(made);
        surface.emplace(std::move(*made));
    }
    EXPECT_EQ(surface->instance().use_count(), 1u);  // the surface is its only owner now
    EXPECT_EQ(surface->instance()->handle(), instance_handle);
    // Copied while the surface exists; the destruction check after reset() still needs the number.
    const VkSurfaceKHR surface_handle = surface->handle();

    const std::string rendering = fmt::format("{:?}", *surface);
    EXPECT_THAT(rendering, StartsWith("Surface { instance: Instance {"));
    EXPECT_THAT(rendering, HasSubstr(fmt::format(", loader: KhrSurfaceTable {{ instance: <INSTANCE 0x{:x}> }}",
                                                 handle_value(instance_handle))));
    EXPECT_THAT(rendering, HasSubstr(fmt::format("surface: <SURFACE_KHR 0x{:x}>, host_memory_allocator: "
                                                 "HostMemoryAllocator(Unspecified) }}",
                                                 handle_value(surface_handle))));
    EXPECT_TRUE(*surface == *surface);

    clear_record();
    // Drops the surface and, with it, the last reference to the instance. Vulkan requires a
    // surface to be destroyed before its instance, so the order of the two calls is checked as
    // well as their presence.
    surface.reset();
    const auto calls = recorded_calls();
    EXPECT_TRUE(layer::calls_in_order(
        calls, {Match{"vkDestroySurfaceKHR", {{"instance", handle_value(instance_handle)},
                                              {"surface", handle_value(surface_handle)}}},
                Match{"vkDestroyInstance", {{"instance", handle_value(instance_handle)}}}}));
}

// The queue family that can draw and present to the window, chosen by
// capability: it asks the surface, and the surface's failure is the answer.
TEST_F(SurfaceTest, AQueueFamilyIsChosenToPresentToTheSurface) {
    using queue::family::QueueFamily;
    const surface::Surface surface = make_surface();
    clear_record();
    const auto family =
        QueueFamily::choose(physical_device(), {.flags = VK_QUEUE_GRAPHICS_BIT, .present_to = &surface});
    ASSERT_TRUE(family.has_value()) << fmt::format("{}", family.error());
    // Checks the choice independently: the surface itself must confirm that the returned family
    // can present.
    EXPECT_EQ(surface.physical_device_surface_support(physical_device(), family->index()), true);
    const auto asked = recorded_calls_of("vkGetPhysicalDeviceSurfaceSupportKHR");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].handle("surface"), handle_value(*surface));

    // The * applies the failure to each call, so the outcome does not depend on how many families
    // are tried or which comes first. The result must be the surface's own error and not a report
    // that no family fits.
    inject("vkGetPhysicalDeviceSurfaceSupportKHR@*=VK_ERROR_SURFACE_LOST_KHR");
    const auto lost =
        QueueFamily::choose(physical_device(), {.flags = VK_QUEUE_GRAPHICS_BIT, .present_to = &surface});
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error() == queue::error::QueueFamilyError::ERROR_SURFACE_LOST_KHR);
}

// ---------------------------------------------------------------- swapchains

class SwapchainTest : public PresentationTest {};

TEST_F(SwapchainTest, ComesWithItsImagesInTheDriversOrder) {
    const device::DeviceData device = make_device();
    surface::Surface surface = make_surface();
    // Taken before the surface is moved into create(). The same number must come back from the
    // swapchain later, showing that the surface was handed over and not replaced.
    const VkSurfaceKHR surface_handle = surface.handle();
    const swapchain::SwapchainCreateInfo info = swapchain_info(surface, *device.queues[0]);

    clear_record();
    auto data = swapchain::Swapchain::create(device.device, std::move(surface), info);
    ASSERT_TRUE(data) << outcome(data);
    const swapchain::Swapchain& swapchain = *data->swapchain;
    // The lock guard is a temporary that ends with this statement, leaving just a copy of the
    // handle. Keeping the guard in a variable would hold the lock and upset the check for state 0
    // below.
    const VkSwapchainKHR handle = *swapchain.lock_handle();

    const auto created = recorded_calls_of("vkCreateSwapchainKHR");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].created(), handle_value(handle));
    EXPECT_EQ(created[0].argument("pCreateInfo.minImageCount"),
              std::to_string(info.image_info.min_image_count));
    EXPECT_EQ(swapchain.surface()->handle(), surface_handle);
    EXPECT_TRUE(util::Shared<device::Device>::ptr_eq(swapchain.device(), device.device));
    EXPECT_FALSE(swapchain.retired());
    EXPECT_EQ(swapchain.vutex().state(), 0);

    std::uint32_t count = 0;
    // Fetches the images again straight from the driver, count first and then fill, as the
    // reference for the order of the wrapped images.
    swapchain.loader().vkGetSwapchainImagesKHR(device.device->handle(), handle, &count, nullptr);
    std::vector<VkImage> driver_images(count);
    swapchain.loader().vkGetSwapchainImagesKHR(device.device->handle(), handle, &count,
                                               driver_images.data());
    ASSERT_EQ(data->images.size(), driver_images.size());
    ASSERT_FALSE(data->images.empty());
    // Order matters because an acquired index refers to a position in the driver's array. If image
    // 1 wrapped the driver's image 2, the application would draw into the wrong one.
    for (std::uint32_t i = 0; i < data->images.size(); ++i) {
        const swapchain::image::SwapchainImage& image = *data->images[i];
        EXPECT_EQ(image.index(), i);
        EXPECT_EQ(image->handle(), driver_images[i]) << i;
        // Swapchain images and their memory belong to the swapchain in Vulkan. The wrapper must
        // therefore not claim the handle, or it would destroy the image itself, and it has no
        // memory object to report.
        EXPECT_FALSE(image->owns_handle());
        EXPECT_FALSE(image->memory().has_value());
        EXPECT_EQ(image->format(), info.image_info.image_format);
        EXPECT_EQ(image->usage(), info.image_info.image_usage);
        EXPECT_EQ(image->size(), resource::image::params::ImageSize::create(
                                     VK_IMAGE_TYPE_2D, WINDOW_WIDTH, WINDOW_HEIGHT, 1, 1, 1));
        EXPECT_TRUE(util::Shared<swapchain::Swapchain>::ptr_eq(image.swapchain(), data->swapchain));
        EXPECT_TRUE(util::Shared<device::Device>::ptr_eq(image->device(), device.device));
    }

    EXPECT_THAT(fmt::format("{:?}", swapchain),
                StartsWith(fmt::format("Swapchain {{ surface: Surface {{")));
    EXPECT_THAT(fmt::format("{:?}", swapchain),
                HasSubstr(fmt::format("loader: KhrSwapchainTable {{ device: <DEVICE 0x{:x}> }}, "
                                      "swapchain: Vutex {{ state: 0, value: <SWAPCHAIN_KHR 0x{:x}> }}",
                                      handle_value(device.device->handle()), handle_value(handle))));
    EXPECT_THAT(fmt::format("{:?}", *data->images[0]), HasSubstr(", index: 0 }"));
}

TEST_F(SwapchainTest, ImagesKeepItAliveAndTheLastOneTakesSwapchainSurfaceAndDeviceAlong) {
    // Declared outside the block so that the images outlive the swapchain and device owners
    // created inside it.
    std::vector<util::Shared<swapchain::image::SwapchainImage>> images;
    VkSwapchainKHR swapchain_handle = VK_NULL_HANDLE;
    VkSurfaceKHR surface_handle = VK_NULL_HANDLE;
    VkDevice device_handle = VK_NULL_HANDLE;
    {
        device::DeviceData device = make_device();
        swapchain::SwapchainData data = make_swapchain(device);
        swapchain_handle = *data.swapchain->lock_handle();
        surface_handle = data.swapchain->surface()->handle();
        device_handle = device.device->handle();
        images = std::move(data.images);
        // The swapchain owner, the device owner and its queue go here.
    }
    ASSERT_GE(images.size(), 1u);
    // With the other owners gone, each image accounts for one reference to the swapchain: 3 images
    // give a count of 3. A higher count would mean something else still holds it.
    EXPECT_EQ(images.front()->swapchain().use_count(), images.size());

    clear_record();
    while (images.size() > 1) images.pop_back();
    // One image is left at this point, and that must be enough to keep the swapchain.
    EXPECT_TRUE(recorded_calls_of("vkDestroySwapchainKHR").empty());
    // Releasing the last image sets off the whole chain. The swapchain has to go before the
    // surface it presents to, and the device must come last because destroying the swapchain still
    // needs it.
    images.clear();

    const auto calls = recorded_calls();
    EXPECT_TRUE(layer::calls_in_order(
        calls, {Match{"vkDestroySwapchainKHR", {{"swapchain", handle_value(swapchain_handle)}}},
                Match{"vkDestroySurfaceKHR", {{"surface", handle_value(surface_handle)}}},
                Match{"vkDestroyDevice", {{"device", handle_value(device_handle)}}}}));
    // The driver owns the images: the library never destroys one.
    EXPECT_EQ(layer::count_calls(calls, Match{"vkDestroyImage"}), 0u);
}

// create() takes the surface by move, so on failure the caller has nothing left to clean up with.
// Each case checks that the surface was destroyed, that no device reference leaked and that a
// swapchain already made was destroyed too.
TEST_F(SwapchainTest, AFailedCreationDestroysEverythingItWasGiven) {
    const device::DeviceData device = make_device();
    struct Case {
        const char* injection;
        std::string error;
        // True when the failure comes after vkCreateSwapchainKHR succeeded, so that there is a
        // swapchain to undo.
        bool swapchain_made;
    };
    const Case cases[] = {
        {"vkCreateSwapchainKHR@1=VK_ERROR_NATIVE_WINDOW_IN_USE_KHR", "ERROR_NATIVE_WINDOW_IN_USE_KHR",
         false},
        {"vkCreateSwapchainKHR@1=VK_ERROR_INITIALIZATION_FAILED", "ERROR_INITIALIZATION_FAILED", false},
        {"vkCreateSwapchainKHR@1=VK_ERROR_SURFACE_LOST_KHR", "ERROR_SURFACE_LOST_KHR", false},
        // The images are fetched with a count query first, then filled.
        {"vkGetSwapchainImagesKHR@2=VK_ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_HOST_MEMORY", true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, since the previous one was consumed by the failed creation.
        surface::Surface surface = make_surface();
        const VkSurfaceKHR surface_handle = surface.handle();
        const swapchain::SwapchainCreateInfo info = swapchain_info(surface, *device.queues[0]);
        // The baseline is taken just before create(), so any reference kept by the failed attempt
        // shows up as a higher count afterwards.
        const std::size_t device_owners = device.device.use_count();

        clear_record();
        inject(c.injection);
        const auto data = swapchain::Swapchain::create(device.device, std::move(surface), info);
        ASSERT_TRUE(layer::clear_injections());
        EXPECT_EQ(outcome(data), c.error) << c.injection;
        EXPECT_EQ(device.device.use_count(), device_owners) << c.injection;

        const auto calls = recorded_calls();
        const Match surface_destroyed{"vkDestroySurfaceKHR", {{"surface", handle_value(surface_handle)}}};
        if (c.swapchain_made) {
            const auto made = recorded_calls_of("vkCreateSwapchainKHR");
            ASSERT_EQ(made.size(), 1u);
            // The handle is dereferenced in the expected calls below, so its presence has to be
            // established first.
            ASSERT_TRUE(made[0].created());
            EXPECT_TRUE(layer::calls_in_order(
                calls, {Match{"vkDestroySwapchainKHR", {{"swapchain", *made[0].created()}}},
                        surface_destroyed}))
                << c.injection;
        } else {
            // No swapchain existed, so none may be destroyed, while the surface must be destroyed
            // exactly once: zero would be a leak and two a double destruction.
            EXPECT_EQ(layer::count_calls(calls, Match{"vkDestroySwapchainKHR"}), 0u) << c.injection;
            EXPECT_EQ(layer::count_calls(calls, surface_destroyed), 1u) << c.injection;
        }
    }
}

TEST_F(SwapchainTest, AcquireGivesIndicesAndPollsThatFindNoImage) {
    const device::DeviceData device = make_device();
    const swapchain::SwapchainData data = make_swapchain(device);
    auto fence = sync::fence::Fence::create(device.device, 0);
    ASSERT_TRUE(fence) << outcome(fence);

    // Acquire without presenting until none is left: a poll then finds
    // nothing. (Time-outs are the injected cases below: this driver answers
    // a finite wait with no image left as it answers a poll.)
    std::vector<std::uint32_t> acquired;
    std::optional<swapchain::error::AcquireError> last_error;
    // Nothing is presented, so acquired images never come back. The bound allows one attempt more
    // than there are images: with 3 images, attempts 0 to 3, of which at least the fourth has to
    // fail.
    for (std::size_t attempt = 0; attempt <= data.images.size(); ++attempt) {
        const auto result = data.swapchain->acquire_next(util::WaitTimeout::None(),
                                                         AcquireSynchronization::Fence(**fence));
        if (!result) {
            last_error = result.error();
            break;
        }
        EXPECT_FALSE(result->is_suboptimal());
        acquired.push_back(result->index());
        // The same fence serves each attempt. Vulkan requires it to be unsignalled with no
        // operation pending when passed to an acquire, so it is waited for and then reset before
        // the next round.
        ASSERT_EQ((*fence)->wait(util::WaitTimeout::Forever()), true);
        ASSERT_TRUE((*fence)->reset());
    }
    ASSERT_FALSE(acquired.empty());
    for (const std::uint32_t index : acquired) EXPECT_LT(index, data.images.size());
    ASSERT_TRUE(last_error.has_value()) << "acquired every image and more";
    EXPECT_EQ(*last_error, swapchain::error::AcquireError::NOT_READY);
    // The last acquire failed, so these checks show that the locks on swapchain and fence are
    // released on the error path as well.
    EXPECT_EQ(data.swapchain->vutex().state(), 0);
    EXPECT_EQ((*fence)->vutex().state(), 0);
}

TEST_F(SwapchainTest, InjectedAcquireResultsAndEveryLockReleased) {
    const device::DeviceData device = make_device();
    const swapchain::SwapchainData data = make_swapchain(device);
    auto semaphore = sync::semaphore::Semaphore::binary(device.device, {});
    auto fence = sync::fence::Fence::create(device.device, 0);
    ASSERT_TRUE(semaphore) << outcome(semaphore);
    ASSERT_TRUE(fence) << outcome(fence);

    struct Case {
        const char* injection;
        std::string outcome;
    };
    // Errors and NOT_READY / TIMEOUT never reach the driver, so no image is
    // taken by them.
    const Case cases[] = {
        {"vkAcquireNextImageKHR@1=VK_NOT_READY", "NOT_READY"},
        {"vkAcquireNextImageKHR@1=VK_TIMEOUT", "TIMEOUT"},
        {"vkAcquireNextImageKHR@1=VK_ERROR_OUT_OF_DATE_KHR", "ERROR_OUT_OF_DATE_KHR"},
        {"vkAcquireNextImageKHR@1=VK_ERROR_SURFACE_LOST_KHR", "ERROR_SURFACE_LOST_KHR"},
        {"vkAcquireNextImageKHR@1=VK_ERROR_DEVICE_LOST", "ERROR_DEVICE_LOST"},
    };
    // The cases can share one semaphore and one fence without waiting or resetting: an acquire
    // that yields no image leaves both unsignalled. Passing both makes each round take three
    // locks, and all three must read 0 afterwards.
    for (const Case& c : cases) {
        inject(c.injection);
        const auto result = data.swapchain->acquire_next(
            util::WaitTimeout::Forever(), AcquireSynchronization::Both(*semaphore, **fence));
        EXPECT_EQ(outcome(result), c.outcome) << c.injection;
        EXPECT_EQ(data.swapchain->vutex().state(), 0) << c.injection;
        EXPECT_EQ((*semaphore)->vutex().state(), 0) << c.injection;
        EXPECT_EQ((*fence)->vutex().state(), 0) << c.injection;
    }

    // A suboptimal acquisition did take an image, and says which.
    clear_record();
    inject("vkAcquireNextImageKHR@1=VK_SUBOPTIMAL_KHR");
    // Only a fence is passed, which is why the recorded semaphore handle must be 0 below.
    const auto suboptimal = data.swapchain->acquire_next(util::WaitTimeout::Forever(),
                                                         AcquireSynchronization::Fence(**fence));
    ASSERT_TRUE(suboptimal) << outcome(suboptimal);
    EXPECT_TRUE(suboptimal->is_suboptimal());
    const auto calls = recorded_calls_of("vkAcquireNextImageKHR");
    ASSERT_EQ(calls.size(), 1u);
    // The index handed to the caller has to be the one the driver wrote, even though the result
    // code was replaced.
    EXPECT_EQ(calls[0].output("pImageIndex"), std::to_string(suboptimal->index()));
    EXPECT_EQ(calls[0].handle("semaphore"), 0u);
    EXPECT_EQ(calls[0].handle("fence"), handle_value(*(*fence)->lock_handle()));
    EXPECT_EQ(fmt::format("{:?}", *suboptimal), fmt::format("SUBOPTIMAL_KHR({})", suboptimal->index()));
    // This acquisition really happened, so its fence does get signalled. Waiting also ensures the
    // signal is no longer pending when the fence is destroyed at the end of the test.
    EXPECT_EQ((*fence)->wait(util::WaitTimeout::Forever()), true);
}

TEST_F(SwapchainTest, AcquiringWithALockedSemaphoreStops) {
    use_forked_death_tests();
    const device::DeviceData device = make_device();
    const swapchain::SwapchainData data = make_swapchain(device);
    auto semaphore = sync::semaphore::Semaphore::binary(device.device, {});
    ASSERT_TRUE(semaphore) << outcome(semaphore);
    // The statement runs in a child process, so the held lock and the abort don't touch this one.
    // The guard stays alive until the end of the block, so acquire_next meets a semaphore already
    // locked by the same thread; it must stop with the message instead of waiting for a release
    // that can't come.
    EXPECT_DEATH(
        {
            const auto held = (*semaphore)->lock_handle();
            (void)data.swapchain->acquire_next(util::WaitTimeout::None(), *semaphore);
        },
        "vutex poisoned");
}

// Needs neither window nor device, hence a plain TEST: it covers just the conversion from result
// codes and the two text forms, {} for the sentence and {:?} for the name.
TEST(SwapchainErrors, ConvertFromTheirCodesAndRenderByTheScheme) {
    EXPECT_EQ(swapchain::error::SwapchainError::from(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR),
              swapchain::error::SwapchainError::ERROR_NATIVE_WINDOW_IN_USE_KHR);
    EXPECT_EQ(fmt::format("{}", swapchain::error::SwapchainError(swapchain::error::SwapchainError::SwapchainRetired)),
              "Swapchain is retired and can no longer be used");
    // VK_TIMEOUT is not an error code in Vulkan's own terms, but an acquire that timed out has no
    // image to give, so it is converted to an AcquireError here.
    EXPECT_EQ(fmt::format("{}", swapchain::error::AcquireError::from(VK_TIMEOUT)),
              "A wait operation has not completed in the specified time");
    EXPECT_EQ(fmt::format("{:?}", swapchain::error::AcquireError::from(VK_ERROR_OUT_OF_DATE_KHR)),
              "ERROR_OUT_OF_DATE_KHR");
    // The number in parentheses is the image index carried by the result.
    EXPECT_EQ(fmt::format("{:?}", swapchain::error::AcquireResultValue::SUCCESS(2)), "SUCCESS(2)");
    // A suboptimal acquire does deliver an image, so it has no place among the errors. Converting
    // it is a programming mistake that ends the process with a failure status, not something the
    // caller can handle.
    EXPECT_EXIT((void)swapchain::error::AcquireError::from(VK_SUBOPTIMAL_KHR),
                testing::ExitedWithCode(EXIT_FAILURE),
                "internal error: entered unreachable code: Cannot create AcquireError from SUBOPTIMAL_KHR");
    // The accepted codes differ by type: an out-of-date surface is a valid AcquireError, as shown
    // above, but is refused as an error of swapchain creation.
    EXPECT_EXIT((void)swapchain::error::SwapchainError::from(VK_ERROR_OUT_OF_DATE_KHR),
                testing::ExitedWithCode(EXIT_FAILURE),
                "Cannot create SwapchainError from ERROR_OUT_OF_DATE_KHR");
}

}  // namespace
}  // namespace brindok_core::test
