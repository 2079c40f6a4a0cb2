// Injected acquire and present results on a real swapchain (Xvfb window):
// which of them reach the driver, and what the caller gets back.
#include "tests/layer/client.hpp"
#include "tests/layer/src/vulkan.hpp"
#include "tests/layer/tests/session.hpp"
#include "tests/layer/tests/x_window.hpp"
#include "tests/support/xvfb.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace gorlet::test::layer {
namespace {

// As an acquire timeout this value means no limit at all; as a fence wait it is centuries of
// nanoseconds.
constexpr uint64_t forever = UINT64_MAX;

// Gives each test its own log, X server, window, session and swapchain, plus one semaphore and one
// unsignalled fence. Tests set injections, drive the swapchain through acquire() and present(),
// then compare what the caller got with what record_of() finds in the log.
class SwapchainInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::filesystem::temp_directory_path() /
               fmt::format("gorlet_layer_swapchain_{}_{}.log", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Tests assert exact call counts from this log, so records left by an earlier process with
        // the same pid would break them.
        std::filesystem::remove(log_);
        // Comes before Session::create so that the instance is created with the layer already
        // enabled.
        const auto enabled = enable_in_process({.log = log_});
        ASSERT_TRUE(enabled.has_value()) << enabled.error();

        server_ = XvfbServer::start();
        auto connection = X11Connection::open(server_->display());
        ASSERT_TRUE(connection.has_value()) << connection.error();
        connection_ = std::move(*connection);
        auto window = create_x_window(*connection_, 320, 240);
        ASSERT_TRUE(window.has_value()) << window.error();

        auto session = Session::create({.instance_extensions = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME},
                                        .device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME}});
        ASSERT_TRUE(session.has_value()) << session.error();
        s_ = std::move(*session);

        const VkXlibSurfaceCreateInfoKHR surface_info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                                                      connection_->display(), *window};
        ASSERT_EQ(s_->instance_function<PFN_vkCreateXlibSurfaceKHR>("vkCreateXlibSurfaceKHR")(s_->instance(), &surface_info,
                                                                                           nullptr, &surface_),
                  VK_SUCCESS);
        VkSurfaceCapabilitiesKHR caps{};
        ASSERT_EQ(s_->instance_function<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>("vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(
                      s_->physical_device(), surface_, &caps),
                  VK_SUCCESS);
        // Asks for one format only. A surface with more makes the call return the positive
        // VK_INCOMPLETE, which is why the check is for at least 0 and not for VK_SUCCESS.
        uint32_t format_count = 1;
        VkSurfaceFormatKHR format{};
        ASSERT_GE(s_->instance_function<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
                      s_->physical_device(), surface_, &format_count, &format),
                  0);
        // On Xlib the surface's currentExtent is the window size, so it can be used as it is. FIFO
        // needs no query because it is the one present mode that every implementation must offer.
        const VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
                                            nullptr,
                                            0,
                                            surface_,
                                            caps.minImageCount,
                                            format.format,
                                            format.colorSpace,
                                            caps.currentExtent,
                                            1,
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                            VK_SHARING_MODE_EXCLUSIVE,
                                            0,
                                            nullptr,
                                            caps.currentTransform,
                                            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
                                            VK_PRESENT_MODE_FIFO_KHR,
                                            VK_TRUE,
                                            VK_NULL_HANDLE};
        ASSERT_EQ(s_->device_function<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(s_->device(), &info, nullptr, &swapchain_),
                  VK_SUCCESS);
        // A null image array asks for the count alone. The driver may create more than
        // minImageCount images, so the tests bound indices and size loops by this value.
        ASSERT_EQ(s_->device_function<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR")(s_->device(), swapchain_,
                                                                                           &image_count_, nullptr),
                  VK_SUCCESS);
        const VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
        ASSERT_EQ(s_->device_function<PFN_vkCreateSemaphore>("vkCreateSemaphore")(s_->device(), &semaphore_info, nullptr, &semaphore_),
                  VK_SUCCESS);
        const VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        ASSERT_EQ(s_->device_function<PFN_vkCreateFence>("vkCreateFence")(s_->device(), &fence_info, nullptr, &fence_), VK_SUCCESS);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion stopped SetUp, so the session may be
        // missing. If it exists but later objects do not, their handles are still null, and
        // Vulkan's destroy calls ignore null.
        if (s_) {
            (void)s_->device_function<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(s_->device());
            s_->device_function<PFN_vkDestroyFence>("vkDestroyFence")(s_->device(), fence_, nullptr);
            s_->device_function<PFN_vkDestroySemaphore>("vkDestroySemaphore")(s_->device(), semaphore_, nullptr);
            // The order matters: a swapchain must be destroyed before its surface, and the surface
            // before its instance.
            s_->device_function<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(s_->device(), swapchain_, nullptr);
            s_->instance_function<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(s_->instance(), surface_, nullptr);
            // Ends the device and instance while the layer's settings and log are still in place,
            // instead of leaving it to the fixture's destructor.
            s_->destroy();
        }
        (void)enable_in_process({});
        std::filesystem::remove(log_);
    }

    // At least one of semaphore and fence must be non-null. Callers preset index to UINT32_MAX so
    // they can tell whether the call wrote it.
    VkResult acquire(VkSemaphore semaphore, VkFence fence, uint64_t timeout, uint32_t& index) {
        return s_->device_function<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(s_->device(), swapchain_, timeout, semaphore,
                                                                                    fence, &index);
    }

    // Waits on semaphore_, so each call needs an earlier acquire that was given semaphore_ to
    // signal. The outcome arrives twice: as the return value and, through pResults, in
    // per_swapchain.
    VkResult present(uint32_t index, VkResult& per_swapchain) {
        const VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, nullptr, 1, &semaphore_, 1, &swapchain_, &index, &per_swapchain};
        return s_->device_function<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(s_->queue(), &info);
    }

    VkResult fence_status() { return s_->device_function<PFN_vkGetFenceStatus>("vkGetFenceStatus")(s_->device(), fence_); }

    // Reads the whole log afresh on each call and keeps the matching entries in log order. If
    // reading fails, the test is marked failed and the result is empty.
    std::vector<Call> record_of(std::string_view command) const {
        auto calls = read_calls(log_);
        EXPECT_TRUE(calls.has_value()) << calls.error();
        std::vector<Call> found;
        if (calls)
            for (Call& call : *calls)
                if (call.command == command) found.push_back(std::move(call));
        return found;
    }

    // Members are destroyed in reverse order, so the session goes before the X connection its
    // surface was made from, and the connection before the server.
    std::filesystem::path log_;
    std::optional<XvfbServer> server_;
    std::optional<X11Connection> connection_;
    std::unique_ptr<Session> s_;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    uint32_t image_count_ = 0;
    VkSemaphore semaphore_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
};

// Suboptimal acquire still acquires: the index is real and can be presented.
// Out-of-date present still presents, and the per-swapchain result agrees.
TEST_F(SwapchainInjectionTest, SuboptimalAcquireAndOutOfDatePresentReachTheDriver) {
    ASSERT_TRUE(set_injections("vkAcquireNextImageKHR@1=VK_SUBOPTIMAL_KHR;vkQueuePresentKHR@1=VK_ERROR_OUT_OF_DATE_KHR"));
    uint32_t index = UINT32_MAX;
    ASSERT_EQ(acquire(semaphore_, VK_NULL_HANDLE, forever, index), VK_SUBOPTIMAL_KHR);
    // An index the acquire never wrote would still be UINT32_MAX and fail here, before it could
    // reach present().
    ASSERT_LT(index, image_count_);
    VkResult per_swapchain = VK_SUCCESS;
    EXPECT_EQ(present(index, per_swapchain), VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(per_swapchain, VK_ERROR_OUT_OF_DATE_KHR);

    const auto acquires = record_of("vkAcquireNextImageKHR");
    ASSERT_EQ(acquires.size(), 1u);
    EXPECT_EQ(acquires[0].injection, Injection::replaced);
    // The driver reported success while the caller saw VK_SUBOPTIMAL_KHR, which shows that the
    // call went through and only its result was replaced.
    EXPECT_EQ(acquires[0].driver_result, "VK_SUCCESS");
    EXPECT_EQ(acquires[0].output("pImageIndex"), fmt::format("{}", index));
    const auto presents = record_of("vkQueuePresentKHR");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0].result, "VK_ERROR_OUT_OF_DATE_KHR");
    EXPECT_EQ(presents[0].injection, Injection::replaced);
    // Ties the two records together: the image presented is the one the acquire returned.
    EXPECT_EQ(presents[0].argument("pPresentInfo.pImageIndices"), fmt::format("{}", index));
    EXPECT_EQ(presents[0].handles("pPresentInfo.pSwapchains"), std::vector<uint64_t>{handle_value(swapchain_)});
}

// Acquires that report "not ready", "timeout" or "out of date" acquire
// nothing: the fence they were given is never signalled.
TEST_F(SwapchainInjectionTest, AcquireThatReportsNoImageLeavesTheFenceAlone) {
    for (const char* code : {"VK_NOT_READY", "VK_TIMEOUT", "VK_ERROR_OUT_OF_DATE_KHR"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(set_injections(fmt::format("vkAcquireNextImageKHR@*={}", code)));
        // Goes round more often than there are images: with three images, six acquires per code
        // and eighteen in all. If they really took images, the swapchain would run out.
        for (uint32_t i = 0; i < 2 * image_count_; ++i) {
            uint32_t index = UINT32_MAX;
            EXPECT_NE(acquire(VK_NULL_HANDLE, fence_, 0, index), VK_SUCCESS);
            EXPECT_EQ(index, UINT32_MAX);
        }
        // The fence is not reset between codes, so a signal caused by an earlier code would still
        // show up here.
        EXPECT_EQ(fence_status(), VK_NOT_READY);
    }
    ASSERT_TRUE(clear_injections());
    uint32_t index = UINT32_MAX;
    // The counterpart to the loop: with injections cleared, the same swapchain still has an image
    // to give and the same fence does get signalled. The wait is needed because an acquire may
    // return before its fence signals.
    ASSERT_EQ(acquire(VK_NULL_HANDLE, fence_, forever, index), VK_SUCCESS);
    EXPECT_EQ(s_->device_function<PFN_vkWaitForFences>("vkWaitForFences")(s_->device(), 1, &fence_, VK_TRUE, forever), VK_SUCCESS);
}

}  // namespace
}  // namespace gorlet::test::layer
