/*
 * Runs queue submissions and presentations through the library and compares the Vulkan calls
 * recorded by the test layer with the objects that were passed in. It also checks the returned
 * results, that locks are free afterwards, and that misuse ends the process. Batch holds the
 * objects of one submission. PresentTest adds a window and a swapchain and links its steps with
 * two semaphores: acquiring signals `first`, the submission waits for it and signals `second`, and
 * presenting waits for that. One command buffer and one fence serve all frames, so a frame must be
 * finished before the next is recorded.
 */
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/submit/submit.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/heap_counter.hpp"
#include "brindok_core/tests/presentation_fixture.hpp"

namespace brindok_core::test {
namespace {

namespace layer = gorlet::test::layer;
using layer::handle_value;
using resource::image::params::ImageLayoutClearColorImage;
using swapchain::AcquireSynchronization;

// Reduces a result to text, "ok" or the error's debug form, so that a failed comparison shows
// which error came back.
template <class T, class E>
std::string outcome(const std::expected<T, E>& result) {
    return result ? std::string("ok") : fmt::format("{:?}", result.error());
}

// Unwraps a result or throws. Batch calls it in its member initialisers, where a GoogleTest ASSERT
// cannot be used because it returns from the function.
template <class T, class E>
T made(std::expected<T, E> result) {
    if (!result) throw std::runtime_error(fmt::format("not made: {:?}", result.error()));
    return std::move(*result);
}

template <class Object>
std::uint64_t locked_value(const Object& object) {
    // The lock is a temporary that ends with this statement, so the object is free again on
    // return. Call this only while nothing else holds the object's lock.
    return handle_value(*object.lock_handle());
}

// The objects one batch needs: a command pool and buffer on the queue's
// family, two binary semaphores and a fence.
struct Batch {
    // Uses the device's first queue. The pool needs the reset flag because record() resets its
    // command buffer on its own, and the fence starts unsignalled, as a submission requires.
    explicit Batch(const device::DeviceData& device)
        : queue(device.queues.at(0)),
          pool(made(command::pool::CommandPool::create(*queue, VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT))),
          buffer(made(command::buffer::CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY))),
          first(made(sync::semaphore::Semaphore::binary(device.device, {}))),
          second(made(sync::semaphore::Semaphore::binary(device.device, {}))),
          fence(made(sync::fence::Fence::create(device.device, 0))) {}

    // Records the buffer with `body(recording lock, device table)` between
    // begin and end.
    template <class Body>
    void record(Body body) const {
        const auto& table = queue->device()->table();
        // Held until record() returns, so the buffer cannot be submitted from inside `body`:
        // submitting a buffer that is locked for recording stops the process.
        auto recording = buffer->lock_recording();
        ASSERT_EQ(table.vkResetCommandBuffer(recording.handle(), 0), VK_SUCCESS);
        // No one-time-submit flag, because some tests submit the same recording more than once.
        // Without the simultaneous-use flag, each submission must have finished before the next
        // one starts.
        const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                             .pNext = nullptr,
                                             .flags = 0,
                                             .pInheritanceInfo = nullptr};
        ASSERT_EQ(table.vkBeginCommandBuffer(recording.handle(), &begin), VK_SUCCESS);
        body(recording, table);
        ASSERT_EQ(table.vkEndCommandBuffer(recording.handle()), VK_SUCCESS);
    }

    // Every lock a submission or presentation takes is free again.
    void expect_all_unlocked(const std::string& where) const {
        EXPECT_EQ(queue->vutex().state(), 0) << where;
        EXPECT_EQ(buffer->vutex().state(), 0) << where;
        EXPECT_EQ(first->vutex().state(), 0) << where;
        EXPECT_EQ(second->vutex().state(), 0) << where;
        EXPECT_EQ(fence->vutex().state(), 0) << where;
    }

    // Members are initialised in the order they are declared. The pool is made from `queue` and
    // the buffer from `pool`, so these three must keep their order.
    util::Shared<queue::Queue> queue;
    util::Shared<command::pool::CommandPool> pool;
    util::Shared<command::buffer::CommandBuffer> buffer;
    // `**first` reaches the Semaphore that the submit and present functions take, while the
    // acquire call takes the wrapper itself.
    sync::semaphore::BinarySemaphore first;
    sync::semaphore::BinarySemaphore second;
    util::Shared<sync::fence::Fence> fence;
};

// A batch that only signals `semaphore`, so that a later batch may wait on it.
void signal(const Batch& batch, const sync::semaphore::Semaphore& semaphore) {
    // queue::submit is given a raw VkSubmitInfo here, so this function locks the semaphore itself.
    // The lock lasts until the function returns, and pSignalSemaphores points into it.
    const auto locked = semaphore.lock_handle();
    const VkSubmitInfo info{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                            .pNext = nullptr,
                            .waitSemaphoreCount = 0,
                            .pWaitSemaphores = nullptr,
                            .pWaitDstStageMask = nullptr,
                            .commandBufferCount = 0,
                            .pCommandBuffers = nullptr,
                            .signalSemaphoreCount = 1,
                            .pSignalSemaphores = &*locked};
    ASSERT_TRUE(queue::submit(*batch.queue, std::span(&info, 1)));
}

// ---------------------------------------------------------------- submission

class SubmitTest : public testing::Test {
protected:
    // Must stay ahead of `batch_`, which is built from it and is destroyed before it.
    device::DeviceData device_ = make_device();
    Batch batch_{device_};
};

TEST_F(SubmitTest, SubmitOneHandsOverExactlyOneBatchWithOrWithoutAFence) {
    const Batch& b = batch_;
    b.record([](const auto&, const auto&) {});
    // The first submission waits for `first`, so something has to signal it or the wait would
    // never end. Doing this before clear_record() keeps the extra vkQueueSubmit out of the two
    // counted below.
    signal(b, **b.first);

    clear_record();
    ASSERT_TRUE(queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, *b.buffer,
                                  **b.second, b.fence.get()));
    // Besides checking the fence, this makes sure the command buffer is no longer pending before
    // it is submitted again.
    EXPECT_EQ(b.fence->wait(util::WaitTimeout::Forever()), true);
    b.expect_all_unlocked("with a fence");
    // The second batch waits for what the first signalled and has no fence.
    ASSERT_TRUE(queue::submit_one(*b.queue, **b.second, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, *b.buffer,
                                  **b.first, nullptr));
    // With no fence to wait for, the queue itself is waited for.
    ASSERT_TRUE(b.queue->wait());
    b.expect_all_unlocked("without a fence");

    const auto submits = recorded_calls_of("vkQueueSubmit");
    ASSERT_EQ(submits.size(), 2u);
    // The locks were shown to be free above, so taking them again to read the handles is allowed.
    const std::uint64_t first = locked_value(**b.first);
    const std::uint64_t second = locked_value(**b.second);
    const std::uint64_t buffer = locked_value(*b.buffer);
    // Each row lists the wait semaphore, the command buffer and the signal semaphore. The second
    // row has the semaphores exchanged, as in the second submission.
    const std::vector<std::uint64_t> expected[2][3] = {{{first}, {buffer}, {second}},
                                                       {{second}, {buffer}, {first}}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(submits[i].argument("submitCount"), "1") << i;
        EXPECT_EQ(submits[i].handles("pSubmits[0].pWaitSemaphores"), expected[i][0]) << i;
        EXPECT_EQ(submits[i].handles("pSubmits[0].pCommandBuffers"), expected[i][1]) << i;
        EXPECT_EQ(submits[i].handles("pSubmits[0].pSignalSemaphores"), expected[i][2]) << i;
    }
    EXPECT_EQ(submits[0].handle("fence"), locked_value(*b.fence));
    // A null fence pointer must reach Vulkan as the null handle.
    EXPECT_EQ(submits[1].handle("fence"), 0u);
}

TEST_F(SubmitTest, FenceOnlySubmissionCarriesOnlyTheCommandBuffer) {
    const Batch& b = batch_;
    b.record([](const auto&, const auto&) {});

    clear_record();
    ASSERT_TRUE(queue::submit_one_fence_only(*b.queue, *b.buffer, nullptr));
    // The same recording is submitted again next, so the first run has to be over.
    ASSERT_TRUE(b.queue->wait());
    ASSERT_TRUE(queue::submit_one_fence_only(*b.queue, *b.buffer, b.fence.get()));
    EXPECT_EQ(b.fence->wait(util::WaitTimeout::Forever()), true);
    b.expect_all_unlocked("fence only");

    const auto submits = recorded_calls_of("vkQueueSubmit");
    ASSERT_EQ(submits.size(), 2u);
    for (const auto& submit : submits) {
        EXPECT_EQ(submit.handles("pSubmits[0].pCommandBuffers"),
                  std::vector<std::uint64_t>{locked_value(*b.buffer)});
        // No semaphore may slip in: nothing here would signal one that the batch waited for.
        EXPECT_TRUE(submit.handles("pSubmits[0].pWaitSemaphores").empty());
        EXPECT_TRUE(submit.handles("pSubmits[0].pSignalSemaphores").empty());
    }
    EXPECT_EQ(submits[0].handle("fence"), 0u);
    EXPECT_EQ(submits[1].handle("fence"), locked_value(*b.fence));
}

TEST_F(SubmitTest, FailedSubmissionsComeBackAndLeaveEveryLockFree) {
    const Batch& b = batch_;
    b.record([](const auto&, const auto&) {});
    // Each pair holds the injected Vulkan result and the debug text of the error it should turn
    // into.
    const std::pair<const char*, std::string> cases[] = {
        {"vkQueueSubmit@1=VK_ERROR_DEVICE_LOST", "ERROR_DEVICE_LOST"},
        {"vkQueueSubmit@1=VK_ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@1=VK_ERROR_OUT_OF_DEVICE_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY"},
    };
    // Injected failures never reach the driver, so nothing waits on the
    // semaphore that nobody signals.
    for (const auto& [injection, error] : cases) {
        // Set again ahead of each of the two calls, so that both forms of submission meet the same
        // failure.
        inject(injection);
        EXPECT_EQ(outcome(queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                            *b.buffer, **b.second, b.fence.get())),
                  error)
            << injection;
        b.expect_all_unlocked(injection);
        inject(injection);
        EXPECT_EQ(outcome(queue::submit_one_fence_only(*b.queue, *b.buffer, b.fence.get())), error)
            << injection;
        b.expect_all_unlocked(injection);
    }
    // Nothing injected may remain for the real submission that follows.
    ASSERT_TRUE(layer::clear_injections());
    // Shows that the objects are still usable after all the failures. The failed calls never
    // handed the fence to the driver, so it is still unsignalled and needs no reset.
    ASSERT_TRUE(queue::submit_one_fence_only(*b.queue, *b.buffer, b.fence.get()));
    EXPECT_EQ(b.fence->wait(util::WaitTimeout::Forever()), true);
}

TEST_F(SubmitTest, AnUnlistedSubmitResultStops) {
    const Batch& b = batch_;
    b.record([](const auto&, const auto&) {});
    // VK_ERROR_OUT_OF_DATE_KHR belongs to presentation and not to vkQueueSubmit, so the library
    // treats it as unreachable and exits with EXIT_FAILURE. The injection happens in the child
    // process only.
    EXPECT_EXIT(
        {
            inject("vkQueueSubmit@1=VK_ERROR_OUT_OF_DATE_KHR");
            (void)queue::submit_one_fence_only(*b.queue, *b.buffer, nullptr);
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        "internal error: entered unreachable code: Cannot create QueueSubmitError from ERROR_OUT_OF_DATE_KHR");
}

// A lock that is already held is not waited for: taking it again ends the process. Each case runs
// in a child process, so its locks never stay held here and the next case starts with all of them
// free.
TEST_F(SubmitTest, LockMisuseStops) {
    const Batch& b = batch_;
    b.record([](const auto&, const auto&) {});
    // A buffer still locked for recording.
    EXPECT_EXIT(
        {
            const auto recording = b.buffer->lock_recording();
            (void)queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, *b.buffer,
                                    **b.second, b.fence.get());
        },
        testing::ExitedWithCode(EXIT_FAILURE), "vutex poisoned");
    // The fence-only form must lock the command buffer too, so it is checked on its own.
    EXPECT_EXIT(
        {
            const auto recording = b.buffer->lock_recording();
            (void)queue::submit_one_fence_only(*b.queue, *b.buffer, nullptr);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "vutex poisoned");
    // One semaphore to wait for and to signal.
    EXPECT_EXIT((void)queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                        *b.buffer, **b.first, nullptr),
                testing::ExitedWithCode(EXIT_FAILURE), "vutex poisoned");
    // A fence in use elsewhere.
    EXPECT_EXIT(
        {
            const auto held = b.fence->lock_handle();
            (void)queue::submit_one_fence_only(*b.queue, *b.buffer, b.fence.get());
        },
        testing::ExitedWithCode(EXIT_FAILURE), "vutex poisoned");
}

// ---------------------------------------------------------------- presentation

class PresentTest : public PresentationTest {
protected:
    void SetUp() override {
        PresentationTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the swapchain would be made with no window behind it.
        if (HasFatalFailure()) return;
        device_.emplace(make_device());
        swapchain_.emplace(make_swapchain(*device_));
        batch_.emplace(*device_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no
        // device. Otherwise the device has to be idle before the members go: the fence covers only
        // the submission, and a presentation may still be using `second`.
        if (device_) {
            EXPECT_TRUE(device_->device->wait_idle());
        }
    }

    // Acquires an image (signalling `first`), clears it to `colour` and
    // leaves it ready to present, submitted to signal `second` and the fence.
    const swapchain::image::SwapchainImage& draw(const VkClearColorValue& colour) {
        // The order is fixed: recording needs to know which image was acquired, and submitting
        // needs the recorded buffer. An earlier frame must have been presented and finished, since
        // this reuses its command buffer, fence and both semaphores.
        const swapchain::image::SwapchainImage& image = acquire();
        record_clear(image, colour);
        submit();
        return image;
    }

    const swapchain::image::SwapchainImage& acquire() const {
        // Waits without limit for an image index. The image itself may be written only once
        // `first` has been signalled, which is why the submission waits for that semaphore.
        const auto acquired = swapchain_->swapchain->acquire_next(
            util::WaitTimeout::Forever(), AcquireSynchronization::Semaphore(batch_->first));
        if (!acquired) throw std::runtime_error(outcome(acquired));
        // The reference points to an image owned by `swapchain_`, so it stays valid after this
        // function returns.
        return *swapchain_->images.at(acquired->index());
    }

    void record_clear(const swapchain::image::SwapchainImage& image, const VkClearColorValue& colour) const {
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The command buffer keeps the image's owner.
        const auto& owner = swapchain_->images.at(image.index());
        // Capturing by reference is fine because record() runs the body before it returns.
        batch_->record([&](command::buffer::recording::CommandBufferRecordingLock& recording, const auto& table) {
            // Coming from the undefined layout discards the image's old content, which does no
            // harm because the clear overwrites the whole image. It also works alike for a first
            // use and for an image presented before.
            VkImageMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                         .pNext = nullptr,
                                         .srcAccessMask = 0,
                                         .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                                         .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
                                         .newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                         .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                         .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                         .image = image->handle(),
                                         .subresourceRange = range};
            // The source stage matches the stage at which submit() waits for `first`. That places
            // the layout change after the acquire; with an earlier source stage it could run
            // before the image is available.
            table.vkCmdPipelineBarrier(recording.handle(), VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                       &barrier);
            recording.clear_color_image(owner, ImageLayoutClearColorImage::TRANSFER_DST_OPTIMAL, colour,
                                        std::span(&range, 1));
            // The same barrier is turned round for the way out: the clear's write becomes the
            // source, and the image goes to the layout that presentation requires. No destination
            // access is needed, because the semaphore wait of the present makes the write visible.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = 0;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
            table.vkCmdPipelineBarrier(recording.handle(), VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr,
                                       1, &barrier);
        });
    }

    void submit() const {
        const Batch& b = *batch_;
        // Work before the transfer stage may start early, but the first barrier and the clear wait
        // for `first`. If this stage changes, the first barrier in record_clear() must change with
        // it.
        const auto submitted = queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                 *b.buffer, **b.second, b.fence.get());
        if (!submitted) throw std::runtime_error(outcome(submitted));
    }

    void finish_frame() const {
        // The wait has to come before the reset, as a fence must not be reset while a submission
        // still uses it. The reset is needed because the next submission takes the same fence
        // unsignalled.
        ASSERT_EQ(batch_->fence->wait(util::WaitTimeout::Forever()), true);
        ASSERT_TRUE(batch_->fence->reset());
    }

    // Optional because they can be made only after the base SetUp has succeeded. They are
    // destroyed in reverse order: the batch, then the swapchain, then the device.
    std::optional<device::DeviceData> device_;
    std::optional<swapchain::SwapchainData> swapchain_;
    std::optional<Batch> batch_;
};

// Names the outcome whether it sits in the value or the error, so that "Single(" + name + ")" can
// be compared with the debug text of present_one.
std::string result_name(const queue::error::QueuePresentResult& result) {
    return result ? fmt::format("{:?}", *result) : fmt::format("{:?}", result.error());
}

// What the X server shows in the middle of the window.
std::array<std::uint8_t, 3> centre_pixel(const gorlet::test::RgbImage& image) {
    return image.at(image.width / 2, image.height / 2);
}

TEST_F(PresentTest, FramesOfClearsReachTheWindow) {
    // Only 0 and 1 per channel, so that a UNORM and an SRGB format show the same bytes.
    const std::array<std::pair<VkClearColorValue, std::array<std::uint8_t, 3>>, 4> frames = {{
        {{{1.0f, 0.0f, 0.0f, 1.0f}}, {255, 0, 0}},
        {{{0.0f, 1.0f, 0.0f, 1.0f}}, {0, 255, 0}},
        {{{0.0f, 0.0f, 1.0f, 1.0f}}, {0, 0, 255}},
        {{{1.0f, 0.0f, 1.0f, 1.0f}}, {255, 0, 255}},
    }};
    const Batch& b = *batch_;
    for (const auto& [colour, pixel] : frames) {
        // Cleared for each frame, so that exactly one present call is expected below.
        clear_record();
        const swapchain::image::SwapchainImage& image = draw(colour);
        const auto presented = queue::present_one(*b.queue, **b.second, image, queue::PresentResults::Overall);
        EXPECT_EQ(fmt::format("{:?}", presented), "Single(SUCCESS)");
        // The fence belongs to the drawing submission, so this says nothing about the image being
        // on screen yet; the capture loop further down deals with that.
        finish_frame();
        b.expect_all_unlocked("after a frame");
        // Presenting locks the swapchain as well, which expect_all_unlocked() does not cover.
        EXPECT_EQ(image.swapchain()->vutex().state(), 0);

        const auto presents = recorded_calls_of("vkQueuePresentKHR");
        ASSERT_EQ(presents.size(), 1u);
        EXPECT_EQ(presents[0].handles("pPresentInfo.pWaitSemaphores"),
                  std::vector<std::uint64_t>{locked_value(**b.second)});
        EXPECT_EQ(presents[0].handles("pPresentInfo.pSwapchains"),
                  std::vector<std::uint64_t>{locked_value(*swapchain_->swapchain)});
        // The index handed to Vulkan has to be that of the image just drawn, whichever one the
        // acquire returned.
        EXPECT_EQ(presents[0].argument("pPresentInfo.pImageIndices"), std::to_string(image.index()));
    }

    // The presentation engine shows the last frame shortly after it was queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::array<std::uint8_t, 3> shown{};
    // Captures at least once, then about every 20 ms until the last colour appears or five seconds
    // have passed. On a timeout `shown` keeps the last capture for the failure message. Only the
    // last frame is looked for, since earlier ones may already have been replaced.
    do {
        shown = centre_pixel(capture_window());
        if (shown == frames.back().second) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(shown, frames.back().second)
        << fmt::format("shown ({}, {}, {})", shown[0], shown[1], shown[2]);
}

TEST_F(PresentTest, AcquireSubmitAndPresentAllocateNothing) {
    const Batch& b = *batch_;
    const swapchain::Swapchain& swapchain = *swapchain_->swapchain;
    // A first frame, so that whatever the driver sets up once is behind us;
    // and no record, which the layer formats on the heap.
    (void)queue::present_one(*b.queue, **b.second, draw({{0.0f, 0.0f, 0.0f, 1.0f}}), queue::PresentResults::Overall);
    finish_frame();
    ASSERT_TRUE(layer::set_log(""));

    std::size_t allocations = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // The counter is read just before and just after the library calls. Recording, the fence
        // wait and the test's own formatted messages lie outside these spans, because they may
        // allocate without breaking the rule under test.
        std::size_t before = heap_allocations();
        const auto acquired = swapchain.acquire_next(util::WaitTimeout::Forever(),
                                                     AcquireSynchronization::Semaphore(b.first));
        // Added up before the ASSERT, so that nothing the check itself allocates is counted.
        allocations += heap_allocations() - before;
        ASSERT_TRUE(acquired) << outcome(acquired);
        const swapchain::image::SwapchainImage& image = *swapchain_->images.at(acquired->index());
        record_clear(image, {{0.0f, 1.0f, 0.0f, 1.0f}});

        before = heap_allocations();
        const auto submitted = queue::submit_one(*b.queue, **b.first, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                 *b.buffer, **b.second, b.fence.get());
        const auto presented = queue::present_one(*b.queue, **b.second, image, queue::PresentResults::Overall);
        allocations += heap_allocations() - before;
        // Both results are looked at only after the count has been taken, for the same reason;
        // fmt::format alone returns a string that may live on the heap.
        ASSERT_TRUE(submitted) << outcome(submitted);
        EXPECT_EQ(fmt::format("{:?}", presented), "Single(SUCCESS)");
        finish_frame();
    }
    // The sum over all three frames has to be exactly zero, so a single allocation in any one of
    // them fails the test.
    EXPECT_EQ(allocations, 0u);
}

TEST_F(PresentTest, PresentResultsSingleOrPerSwapchain) {
    // Each row pairs a result for the present call with the form in which it is asked for. The
    // same three results appear in both forms: SUBOPTIMAL_KHR, for example, must read
    // "Single(SUBOPTIMAL_KHR)" overall and "Multiple([SUBOPTIMAL_KHR])" per swapchain.
    struct Case {
        const char* injection;  // empty: the driver's own result
        queue::PresentResults results;
        std::string rendering;
    };
    using enum queue::PresentResults;
    // Both injected results still reach the driver, so every frame's image
    // is handed back and its semaphore waited for.
    const Case cases[] = {
        {"", Overall, "Single(SUCCESS)"},
        {"vkQueuePresentKHR@1=VK_SUBOPTIMAL_KHR", Overall, "Single(SUBOPTIMAL_KHR)"},
        {"vkQueuePresentKHR@1=VK_ERROR_OUT_OF_DATE_KHR", Overall, "Single(ERROR_OUT_OF_DATE_KHR)"},
        {"", PerSwapchain, "Multiple([SUCCESS])"},
        {"vkQueuePresentKHR@1=VK_SUBOPTIMAL_KHR", PerSwapchain, "Multiple([SUBOPTIMAL_KHR])"},
        {"vkQueuePresentKHR@1=VK_ERROR_OUT_OF_DATE_KHR", PerSwapchain, "Multiple([ERROR_OUT_OF_DATE_KHR])"},
    };
    const Batch& b = *batch_;
    for (const Case& c : cases) {
        const swapchain::image::SwapchainImage& image = draw({{0.0f, 0.0f, 0.0f, 1.0f}});
        if (*c.injection) inject(c.injection);
        const auto presented = queue::present_one(*b.queue, **b.second, image, c.results);
        // Removed straight after the call it was meant for, so that the next present gets only
        // what is injected for it.
        ASSERT_TRUE(layer::clear_injections());
        EXPECT_EQ(fmt::format("{:?}", presented), c.rendering) << c.injection;
        // Only the overall form has a single result to give. The per-swapchain form must refuse
        // even with one swapchain, where its list has just one entry.
        EXPECT_EQ(presented.try_into_single().has_value(), c.results == Overall) << c.injection;
        EXPECT_EQ(presented.single() != nullptr, c.results == Overall) << c.injection;
        if (const auto single = presented.try_into_single()) {
            EXPECT_EQ("Single(" + result_name(*single) + ")", c.rendering) << c.injection;
            // The two accessors must agree: single() gives a pointer that is null for the other
            // form, and try_into_single() an optional.
            EXPECT_EQ(*presented.single(), *single) << c.injection;
        }
        finish_frame();
        b.expect_all_unlocked(c.injection);
        EXPECT_EQ(image.swapchain()->vutex().state(), 0) << c.injection;
        // present_one_overall() can answer only in the overall form, so the per-swapchain rows
        // have nothing to compare with it.
        if (c.results != Overall) continue;

        // The overall outcome without the variant: the same answer, locks and call.
        const swapchain::image::SwapchainImage& next = draw({{0.0f, 0.0f, 0.0f, 1.0f}});
        // The present_one call of this same turn is still in the record, and without clearing it
        // there would be two presents below.
        clear_record();
        if (*c.injection) inject(c.injection);
        const queue::error::QueuePresentResult overall = queue::present_one_overall(*b.queue, **b.second, next);
        ASSERT_TRUE(layer::clear_injections());
        EXPECT_EQ("Single(" + result_name(overall) + ")", c.rendering) << c.injection;
        const auto presents = recorded_calls_of("vkQueuePresentKHR");
        ASSERT_EQ(presents.size(), 1u) << c.injection;
        EXPECT_EQ(presents[0].handles("pPresentInfo.pWaitSemaphores"),
                  std::vector<std::uint64_t>{locked_value(**b.second)});
        EXPECT_EQ(presents[0].handles("pPresentInfo.pSwapchains"),
                  std::vector<std::uint64_t>{locked_value(*swapchain_->swapchain)});
        // This must be the index of `next`, the second image drawn in this turn, and not that of
        // `image`.
        EXPECT_EQ(presents[0].argument("pPresentInfo.pImageIndices"), std::to_string(next.index()));
        finish_frame();
        b.expect_all_unlocked(c.injection);
        EXPECT_EQ(next.swapchain()->vutex().state(), 0) << c.injection;
    }
}

TEST_F(PresentTest, PresentingWhileTheQueueIsInUseStops) {
    // The cases below rely on an image that has already been drawn, so the child has to carry on
    // from this point instead of running the test again from its start.
    use_forked_death_tests();
    const Batch& b = *batch_;
    const swapchain::image::SwapchainImage& image = draw({{0.0f, 0.0f, 0.0f, 1.0f}});
    // Lets the drawing finish and resets the fence before any child is forked. `second` stays
    // signalled until the present at the end waits for it.
    finish_frame();
    // The child stops before any Vulkan call, so it never touches the X
    // connection it shares with this process.
    EXPECT_EXIT(
        {
            const auto held = b.queue->lock_handle();
            (void)queue::present_one(*b.queue, **b.second, image, queue::PresentResults::Overall);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "queue Vutex poisoned");
    // Here the queue is free and the swapchain is held, so the stop comes from a different lock.
    // The match is case-sensitive: the queue's message above, with its capital V, would not
    // satisfy this pattern.
    EXPECT_EXIT(
        {
            const auto held = image.swapchain()->lock_handle();
            (void)queue::present_one(*b.queue, **b.second, image, queue::PresentResults::Overall);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "vutex poisoned");
    // Present what was drawn, so the semaphore is waited for before the end.
    EXPECT_EQ(fmt::format("{:?}", queue::present_one(*b.queue, **b.second, image, queue::PresentResults::Overall)),
              "Single(SUCCESS)");
}

}  // namespace
}  // namespace brindok_core::test
