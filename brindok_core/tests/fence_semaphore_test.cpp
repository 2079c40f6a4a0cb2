// Fences and semaphores on lavapipe behind the test layer: waiting, status
// and reset after real submissions, their errors, and ownership; timeline
// semaphores from the host and in batches with timeline values.
#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/submit/submit.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/sync/semaphore/semaphore.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace {

using namespace brindok_core;
using brindok_core::test::clear_record;
using brindok_core::test::FOREVER;
using brindok_core::test::inject;
using brindok_core::test::make_device;
using brindok_core::test::recorded_calls;
using brindok_core::test::recorded_calls_of;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::find_call;
using sync::fence::Fence;
using sync::fence::error::FenceError;
using sync::fence::error::FenceStatusError;
using sync::fence::error::FenceWaitResetError;
using sync::semaphore::BinarySemaphore;
using sync::semaphore::Semaphore;
using sync::semaphore::TimelineSemaphore;
using sync::semaphore::error::SemaphoreError;
using sync::semaphore::error::TimelineSemaphoreError;
using util::WaitTimeout;

// Gives each test a device of its own, since the framework builds a new fixture object per test.
// The reference counts checked below depend on nothing else holding that device.
class FenceTest : public ::testing::Test {
protected:
    // Throws on failure because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. The framework reports the exception as a failed test.
    util::Shared<Fence> fence(bool signaled) {
        auto created = Fence::create(data.device, signaled ? VkFenceCreateFlags{VK_FENCE_CREATE_SIGNALED_BIT} : 0);
        if (!created) throw std::runtime_error(fmt::format("no fence: {:?}", created.error()));
        return std::move(*created);
    }

    // The smallest real submission: no command buffers, only the fence.
    void submit_signalling(const Fence& fence) {
        // Both guards must live until the submission returns, and both are released at the end of
        // this function. A later wait on the fence takes the same lock and would stop the program
        // if it were still held.
        const auto queue = data.queues[0]->lock_handle();
        const auto raw = fence.lock_handle();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(data.device->table().vkQueueSubmit(*queue, 0, nullptr, *raw), VK_SUCCESS);
    }

    // Owns the device and its queue. Fences made from it hold references of their own, so either
    // side may go first.
    device::DeviceData data = make_device(1);
};

TEST_F(FenceTest, SignalledAtCreationWaitsAtOnce) {
    const auto signalled = fence(true);
    // With no time allowed, the wait only reports the present state: true for signalled, false for
    // not signalled.
    EXPECT_EQ(signalled->wait(WaitTimeout::None()), true);
    EXPECT_EQ(signalled->status(), true);

    const auto unsignalled = fence(false);
    // The driver answers a zero-length wait on an unsignalled fence with VK_TIMEOUT, which reaches
    // the caller as false and not as an error.
    EXPECT_EQ(unsignalled->wait(WaitTimeout::None()), false);
    EXPECT_EQ(unsignalled->wait(WaitTimeout::Timeout(0)), false);
    EXPECT_EQ(unsignalled->status(), false);
}

TEST_F(FenceTest, WaitsForASubmissionAndResetsUntilTheNextOne) {
    const auto done = fence(false);
    // Drops the calls made while setting up, so the counts at the end cover this test's steps
    // only.
    clear_record();
    submit_signalling(*done);
    EXPECT_EQ(done->wait(), true);  // Forever is the default
    // Waiting does not consume the signal: this and the next two checks see it again.
    EXPECT_EQ(done->wait(WaitTimeout::None()), true);
    EXPECT_EQ(done->wait(WaitTimeout::Timeout(0)), true);
    EXPECT_EQ(done->status(), true);

    // Only the reset clears the state. It also has to come before the second submission, as Vulkan
    // demands an unsignalled fence there.
    ASSERT_TRUE(done->reset().has_value());
    EXPECT_EQ(done->status(), false);
    EXPECT_EQ(done->wait(WaitTimeout::None()), false);

    submit_signalling(*done);
    // Five seconds in nanoseconds, long enough for the device and still bounded, so that a lost
    // signal fails the test and does not hang it.
    EXPECT_EQ(done->wait(WaitTimeout::Timeout(5'000'000'000)), true);
    // State 0 means the lock on the handle is free again after all the calls.
    EXPECT_EQ(done->vutex().state(), 0);

    // The temporary guard is gone at the end of this statement; only the number is kept for
    // comparison.
    const std::uint64_t handle = util::handle_bits(*done->lock_handle());
    const auto waits = recorded_calls_of("vkWaitForFences");
    // The five are the waits with Forever, None, Timeout(0), None after the reset, and the
    // five-second one. `status()` uses another command and does not count here.
    ASSERT_EQ(waits.size(), 5u);
    // In order of the calls. Forever is passed as 2^64 - 1, the largest 64-bit value, while None
    // and Timeout(0) both arrive as 0.
    const char* timeouts[] = {"18446744073709551615", "0", "0", "0", "5000000000"};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_EQ(waits[i].argument("timeout"), timeouts[i]);
        EXPECT_EQ(waits[i].argument("fenceCount"), "1");
        EXPECT_EQ(waits[i].argument("waitAll"), "0");
        EXPECT_EQ(waits[i].handle("pFences"), handle);
    }
    EXPECT_EQ(recorded_calls_of("vkResetFences").size(), 1u);
}

TEST_F(FenceTest, CreationFailuresReleaseTheDevice) {
    for (const auto& [code, variant] :
         {std::pair{"VK_ERROR_OUT_OF_HOST_MEMORY", FenceError::ERROR_OUT_OF_HOST_MEMORY},
          std::pair{"VK_ERROR_OUT_OF_DEVICE_MEMORY", FenceError::ERROR_OUT_OF_DEVICE_MEMORY}}) {
        // Makes the first vkCreateFence after this line return the given code. Each `inject`
        // starts the count anew, which is why `@1` works again on the next pass of the loop.
        inject(fmt::format("vkCreateFence@1={}", code));
        const auto failed = Fence::create(data.device, 0);
        ASSERT_FALSE(failed.has_value()) << code;
        EXPECT_EQ(failed.error(), FenceError(variant));
        // A failed creation must give back its reference to the device; a leaked one would make
        // this 3.
        EXPECT_EQ(data.device.use_count(), 2u);  // this test and the queue
    }
    clear_record();
    inject("");
    { const auto signalled = fence(true); }
    // The fence lives only for the block above, so its creation and its destruction are both on
    // record by now.
    EXPECT_TRUE(calls_in_order(recorded_calls(), {{"vkCreateFence"}, {"vkDestroyFence"}}));
    // The flag passed to `create` reaches the driver unchanged: VK_FENCE_CREATE_SIGNALED_BIT is 1.
    EXPECT_EQ(recorded_calls_of("vkCreateFence")[0].argument("pCreateInfo.flags"), "0x1");
}

TEST_F(FenceTest, ListedFailuresComeBackAndTheFenceStaysUsable) {
    const auto done = fence(true);
    const char* memory_codes[] = {"VK_ERROR_OUT_OF_HOST_MEMORY", "VK_ERROR_OUT_OF_DEVICE_MEMORY"};
    for (const char* code : memory_codes) {
        // `{0}` puts the same code in all three places, so each of the three calls below fails
        // once.
        inject(fmt::format("vkWaitForFences@1={0};vkResetFences@1={0};vkGetFenceStatus@1={0}", code));
        const auto waited = done->wait();
        ASSERT_FALSE(waited.has_value());
        // Cutting three characters removes `VK_`, so VK_ERROR_OUT_OF_HOST_MEMORY must print as
        // ERROR_OUT_OF_HOST_MEMORY.
        EXPECT_EQ(fmt::format("{:?}", waited.error()), std::string_view(code).substr(3));
        const auto reset = done->reset();
        ASSERT_FALSE(reset.has_value());
        EXPECT_EQ(fmt::format("{:?}", reset.error()), std::string_view(code).substr(3));
        const auto status = done->status();
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(fmt::format("{:?}", status.error()), std::string_view(code).substr(3));
        // An error return must release the lock too, or the next call on this fence would stop the
        // program.
        EXPECT_EQ(done->vutex().state(), 0);
    }
    // Waiting and status report through different types, FenceError and FenceStatusError, so
    // device loss is checked in both.
    inject("vkWaitForFences@1=VK_ERROR_DEVICE_LOST;vkGetFenceStatus@1=VK_ERROR_DEVICE_LOST");
    const auto lost_wait = done->wait();
    ASSERT_FALSE(lost_wait.has_value());
    EXPECT_EQ(lost_wait.error(), FenceError::ERROR_DEVICE_LOST);
    EXPECT_EQ(fmt::format("{}", lost_wait.error()),
              "The logical device has been lost. See <<devsandqueues-lost-device>>");
    const auto lost = done->status();
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), FenceStatusError::ERROR_DEVICE_LOST);
    EXPECT_EQ(done->vutex().state(), 0);

    inject("vkWaitForFences@1=VK_TIMEOUT");
    EXPECT_EQ(done->wait(), false);  // a time-out is an answer, not an error

    inject("");
    // Still signalled from its creation: none of the failed resets above has cleared it.
    EXPECT_EQ(done->wait(WaitTimeout::None()), true);
    ASSERT_TRUE(done->reset().has_value());
    EXPECT_EQ(done->status(), false);
}

// Covers one call that waits and, only if the fence was signalled, resets it before giving up the
// lock, so no other user of the handle can come in between.
TEST_F(FenceTest, WaitThenResetWaitsAndResetsUnderOneLock) {
    const auto done = fence(false);
    clear_record();
    EXPECT_EQ(done->wait_then_reset(WaitTimeout::None()), false);  // unsignalled: nothing reset
    submit_signalling(*done);
    // Without an argument it waits without limit, as the record below shows.
    EXPECT_EQ(done->wait_then_reset(), true);
    EXPECT_EQ(done->status(), false);  // the reset happened
    // Allowed only because the call before has reset the fence.
    submit_signalling(*done);
    EXPECT_EQ(done->wait_then_reset(WaitTimeout::Timeout(5'000'000'000)), true);
    EXPECT_EQ(done->vutex().state(), 0);

    // Read before the record is searched, so that each wait and reset can be matched to this very
    // fence.
    const std::uint64_t handle = util::handle_bits(*done->lock_handle());
    const auto calls = recorded_calls();
    // Reduces the record to waits and resets, in order; submissions and status queries are left
    // out.
    std::vector<std::string> sequence;
    for (const auto& call : calls) {
        if (call.command == "vkWaitForFences" || call.command == "vkResetFences") {
            EXPECT_EQ(call.handle("pFences"), handle);
            // A wait is noted with its timeout and a reset by name alone. The question mark stands
            // in for a missing argument, so the comparison fails readably.
            sequence.push_back(call.command + (call.command == "vkWaitForFences"
                                                   ? " " + std::string(call.argument("timeout").value_or("?"))
                                                   : std::string()));
        }
    }
    // The first wait timed out at once and has no reset behind it. Each of the two successful
    // waits is followed directly by its reset.
    EXPECT_EQ(sequence, (std::vector<std::string>{"vkWaitForFences 0", "vkWaitForFences 18446744073709551615",
                                                  "vkResetFences", "vkWaitForFences 5000000000",
                                                  "vkResetFences"}));
}

TEST_F(FenceTest, WaitThenResetNamesTheFailedCall) {
    using Step = FenceWaitResetError::Step;
    // Created signalled and still signalled after every row, because the reset is either not
    // reached or made to fail. The rows can therefore share one fence.
    const auto done = fence(true);
    // `answer` is the full expected return value, so a time-out is a plain false. `rendering` is
    // null for that row, which has no error to print.
    const struct {
        const char* injected;
        std::expected<bool, FenceWaitResetError> answer;
        bool reset_called;
        const char* rendering;
    } cases[] = {
        {"vkWaitForFences@1=VK_TIMEOUT", false, false, nullptr},
        {"vkWaitForFences@1=VK_ERROR_DEVICE_LOST",
         std::unexpected(FenceWaitResetError(Step::Wait, FenceError::ERROR_DEVICE_LOST)), false,
         "Wait(ERROR_DEVICE_LOST)"},
        {"vkWaitForFences@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         std::unexpected(FenceWaitResetError(Step::Wait, FenceError::ERROR_OUT_OF_HOST_MEMORY)), false,
         "Wait(ERROR_OUT_OF_HOST_MEMORY)"},
        {"vkResetFences@1=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         std::unexpected(FenceWaitResetError(Step::Reset, FenceError::ERROR_OUT_OF_DEVICE_MEMORY)), true,
         "Reset(ERROR_OUT_OF_DEVICE_MEMORY)"},
    };
    for (const auto& c : cases) {
        // Clears the record per row, so the counts below belong to one call.
        clear_record();
        inject(c.injected);
        const auto answer = done->wait_then_reset();
        EXPECT_EQ(answer, c.answer) << c.injected;
        if (c.rendering != nullptr) {
            ASSERT_FALSE(answer.has_value()) << c.injected;
            EXPECT_EQ(fmt::format("{:?}", answer.error()), c.rendering);
        }
        EXPECT_EQ(recorded_calls_of("vkWaitForFences").size(), 1u) << c.injected;
        // A wait that fails or times out must not be followed by a reset; only the last row gets
        // that far.
        EXPECT_EQ(recorded_calls_of("vkResetFences").size(), c.reset_called ? 1u : 0u) << c.injected;
        EXPECT_EQ(done->vutex().state(), 0) << c.injected;
    }
    // The `{}` form names the failed step in words and adds the description of the inner error.
    EXPECT_EQ(fmt::format("{}", FenceWaitResetError(Step::Reset, FenceError::ERROR_OUT_OF_HOST_MEMORY)),
              fmt::format("Could not reset the fence: {}", FenceError(FenceError::ERROR_OUT_OF_HOST_MEMORY)));
    // The injection stands inside the statement, so it takes effect in the child process and
    // leaves the parent's fence and settings alone. The result is unlisted, and the message names
    // FenceError because the step's error is converted before it is wrapped.
    EXPECT_DEATH(
        {
            inject("vkResetFences@1=VK_ERROR_SURFACE_LOST_KHR");
            (void)done->wait_then_reset();
        },
        "Cannot create FenceError from ERROR_SURFACE_LOST_KHR");

    // The failed reset left the fence signalled; a clean call resets it.
    inject("");
    // No waiting time is needed, as the fence is known to be signalled.
    EXPECT_EQ(done->wait_then_reset(WaitTimeout::None()), true);
    EXPECT_EQ(done->status(), false);
}

TEST_F(FenceTest, UnlistedResultsStop) {
    const auto done = fence(true);
    // VK_NOT_READY is a positive code and no failure, but a wait has no answer for it: only
    // success and time-out become a bool. Everything else goes through `FenceError::from`, which
    // stops here.
    EXPECT_DEATH(
        {
            inject("vkWaitForFences@1=VK_NOT_READY");
            (void)done->wait();
        },
        "^internal error: entered unreachable code: Cannot create FenceError from A fence or "
        "query has not yet completed\n$");
    EXPECT_DEATH(
        {
            inject("vkResetFences@1=VK_ERROR_SURFACE_LOST_KHR");
            (void)done->reset();
        },
        "Cannot create FenceError from ERROR_SURFACE_LOST_KHR");
    // A time-out is a normal answer for a wait but not for a status query, so here it stops the
    // program. The message names FenceStatusError, the type that `status()` converts to.
    EXPECT_DEATH(
        {
            inject("vkGetFenceStatus@1=VK_TIMEOUT");
            (void)done->status();
        },
        "Cannot create FenceStatusError from A wait operation has not completed");
}

TEST_F(FenceTest, UsingAFenceWhoseLockIsHeldStops) {
    const auto done = fence(true);
    // The guard `held` lives to the end of the block, so the wait finds the lock taken by its own
    // thread. It stops with a message naming the handle instead of blocking forever.
    EXPECT_DEATH(
        {
            const auto held = done->lock_handle();
            (void)done->wait(WaitTimeout::None());
        },
        // The death test runs in a fresh run of the program, with handles of its own.
        "vutex poisoned: lock is already held on <FENCE 0x[0-9a-f]+>\n");
}

TEST_F(FenceTest, IdentityAndRendering) {
    const auto a = fence(false);
    const auto b = fence(false);
    EXPECT_TRUE(*a == *a);
    EXPECT_NE(*a, *b);
    const std::uint64_t ha = util::handle_bits(*a->lock_handle());
    const std::uint64_t hb = util::handle_bits(*b->lock_handle());
    // Fences sort by the value of their handles, which makes the order fixed but dependent on the
    // run; hence the comparison with the raw numbers.
    EXPECT_EQ(*a < *b, ha < hb);
    // The fence is printed through its shared pointer, with the device nested inside. State 0
    // shows that no lock is held at that moment.
    EXPECT_EQ(fmt::format("{:?}", a),
              fmt::format("Fence {{ device: {:?}, Fence: Vutex {{ state: 0, value: <FENCE 0x{:x}> }}, "
                          "allocation_callbacks: HostMemoryAllocator(Unspecified) }}",
                          data.device, ha));
}

TEST_F(FenceTest, FenceKeepsItsDeviceAndGoesFirst) {
    clear_record();
    // Kept in an optional so that the fence can be dropped in the middle of the test.
    std::optional<util::Shared<Fence>> done = fence(false);
    // Has to be read now, since `data` is moved away and destroyed before the final check.
    const std::uint64_t device = util::handle_bits(data.device->handle());
    const std::uint64_t handle = util::handle_bits(*(*done)->lock_handle());
    { auto gone = std::move(data); }
    // The fixture's device and queue are gone at this point, yet the device itself must survive
    // because the fence still uses it.
    EXPECT_FALSE(find_call(recorded_calls(), {"vkDestroyDevice"}));
    // The fence is the last holder.
    EXPECT_EQ((*done)->device().use_count(), 1u);
    EXPECT_EQ((*done)->wait(WaitTimeout::None()), false);
    done.reset();
    // Dropping the fence sets off the whole chain: the fence is destroyed first, while its device
    // still exists, then the device is waited idle and destroyed.
    EXPECT_TRUE(calls_in_order(recorded_calls(), {{"vkDestroyFence", {{"fence", handle}}},
                                                  {"vkDeviceWaitIdle", {{"device", device}}},
                                                  {"vkDestroyDevice", {{"device", device}}}}));
}

using SemaphoreTest = FenceTest;

TEST_F(SemaphoreTest, BinarySemaphoreCopiesShareOneSemaphore) {
    clear_record();
    auto created = Semaphore::binary(data.device, {});
    ASSERT_TRUE(created.has_value());
    std::optional<BinarySemaphore> first = std::move(*created);
    // One dereference opens the optional and the arrow goes through the wrapper to the shared
    // Semaphore.
    const std::uint64_t handle = util::handle_bits(*(*first)->lock_handle());
    EXPECT_EQ(fmt::format("{:?}", *first),
              fmt::format("BinarySemaphore(Semaphore {{ device: {:?}, semaphore: Vutex {{ state: 0, "
                          "value: <SEMAPHORE 0x{:x}> }}, host_memory_allocator: "
                          "HostMemoryAllocator(Unspecified) }})",
                          data.device, handle));

    std::optional<BinarySemaphore> second = *first;
    // Copying the wrapper adds a holder and makes no second Vulkan semaphore: `first` and `second`
    // give 2.
    EXPECT_EQ((**second).use_count(), 2u);
    first.reset();
    // One holder is left, so nothing may be destroyed yet.
    EXPECT_TRUE(recorded_calls_of("vkDestroySemaphore").empty());
    EXPECT_EQ(util::handle_bits(*(*second)->lock_handle()), handle);

    // Wrapping the same owner again is a third holder of the one semaphore.
    std::optional<BinarySemaphore> third = BinarySemaphore::create(second->semaphore());
    second.reset();
    // `third` was made from the owner that `second` exposed and now keeps the semaphore alive
    // alone.
    EXPECT_TRUE(recorded_calls_of("vkDestroySemaphore").empty());
    third.reset();
    const auto destroyed = recorded_calls_of("vkDestroySemaphore");
    // Three holders, one destruction, and only after the last of them is gone.
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].handle("semaphore"), handle);
}

TEST_F(SemaphoreTest, OrdersTwoSubmissionsOnTheDevice) {
    auto semaphore = Semaphore::binary(data.device, {});
    ASSERT_TRUE(semaphore.has_value());
    const auto done = fence(false);
    const auto& table = data.device->table();
    // This guard and the next stay locked across both submissions. The submit structures point
    // into the semaphore's guard, so it must not be released before the second call returns.
    const auto queue = data.queues[0]->lock_handle();
    const auto raw = (*semaphore)->lock_handle();
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    VkSubmitInfo signal{};
    signal.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    signal.signalSemaphoreCount = 1;
    signal.pSignalSemaphores = &*raw;
    VkSubmitInfo wait{};
    wait.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    wait.waitSemaphoreCount = 1;
    wait.pWaitSemaphores = &*raw;
    wait.pWaitDstStageMask = &stage;
    // The first batch only signals and carries no fence. The second waits for that semaphore and
    // then signals the fence, so a signalled fence proves that both have run.
    ASSERT_EQ(table.vkQueueSubmit(*queue, 1, &signal, VK_NULL_HANDLE), VK_SUCCESS);
    {
        // The inner block frees the fence's lock before `wait` below takes it; with the guard
        // still alive the program would stop.
        const auto fence_handle = done->lock_handle();
        ASSERT_EQ(table.vkQueueSubmit(*queue, 1, &wait, *fence_handle), VK_SUCCESS);
    }
    EXPECT_EQ(done->wait(WaitTimeout::Timeout(5'000'000'000)), true);
}

TEST_F(SemaphoreTest, CreationFailuresReleaseTheDevice) {
    for (const auto& [code, variant] :
         {std::pair{"VK_ERROR_OUT_OF_HOST_MEMORY", SemaphoreError::ERROR_OUT_OF_HOST_MEMORY},
          std::pair{"VK_ERROR_OUT_OF_DEVICE_MEMORY", SemaphoreError::ERROR_OUT_OF_DEVICE_MEMORY}}) {
        inject(fmt::format("vkCreateSemaphore@1={}", code));
        const auto failed = Semaphore::binary(data.device, {});
        ASSERT_FALSE(failed.has_value()) << code;
        EXPECT_EQ(failed.error(), SemaphoreError(variant));
        // Same rule as for fences: the reference taken for the failed semaphore must be returned.
        EXPECT_EQ(data.device.use_count(), 2u);  // this test and the queue
    }
    // An unlisted code must stop the program and name SemaphoreError. The injection is made in the
    // child process, so the parent is not affected.
    EXPECT_DEATH(
        {
            inject("vkCreateSemaphore@1=VK_ERROR_INITIALIZATION_FAILED");
            (void)Semaphore::binary(data.device, {});
        },
        "Cannot create SemaphoreError from Initialization of a object has failed");
}

// A device with the timelineSemaphore feature, which timeline semaphores
// need.
physical_device::features::DeviceFeatures timeline_features() {
    physical_device::features::DeviceFeatures features;
    // All other features stay as the default object has them.
    features.vulkan12.timelineSemaphore = VK_TRUE;
    return features;
}

// Like FenceTest, but on a device with timeline semaphores enabled.
class TimelineTest : public ::testing::Test {
protected:
    // Throws for the same reason as the fence helper: it has to return a value, so ASSERT cannot
    // be used.
    TimelineSemaphore timeline(std::uint64_t initial_value) {
        auto created = Semaphore::timeline(data.device, initial_value);
        if (!created) throw std::runtime_error(fmt::format("no timeline semaphore: {:?}", created.error()));
        return std::move(*created);
    }

    device::DeviceData data = make_device(1, timeline_features());
};

TEST_F(TimelineTest, HostReadsSignalsAndWaitsForValues) {
    clear_record();
    const TimelineSemaphore semaphore = timeline(5);
    EXPECT_EQ(semaphore.value(), 5u);
    // A wait succeeds once the counter has reached the value or passed it: at 5, waiting for 5 is
    // true and waiting for 6 is false.
    EXPECT_EQ(semaphore.wait(5, WaitTimeout::None()), true);
    EXPECT_EQ(semaphore.wait(6, WaitTimeout::None()), false);
    // Vulkan requires a signal to raise the counter, here from 5 to 7.
    ASSERT_TRUE(semaphore.signal(7).has_value());
    EXPECT_EQ(semaphore.value(), 7u);
    // The value 6 was never set itself, but 7 is past it.
    EXPECT_EQ(semaphore.wait(6, WaitTimeout::Timeout(0)), true);

    const std::uint64_t handle = util::handle_bits(*semaphore->lock_handle());
    const auto signalled = recorded_calls_of("vkSignalSemaphore");
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0].handle("pSignalInfo.semaphore"), handle);
    EXPECT_EQ(signalled[0].argument("pSignalInfo.value"), "7");
    const auto waits = recorded_calls_of("vkWaitSemaphores");
    // One for each `wait` above; reading the value is a different command. The second is the one
    // for 6, where the driver's VK_TIMEOUT became false.
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[1].argument("pWaitInfo.pValues"), "6");
    EXPECT_EQ(waits[1].argument("timeout"), "0");
    EXPECT_EQ(waits[1].result, "VK_TIMEOUT");
    EXPECT_EQ(fmt::format("{:?}", semaphore), fmt::format("TimelineSemaphore({:?})", *semaphore.semaphore()));
}

// A batch that waits for a value nobody has signalled yet stays pending on
// the device; signalling it from the host lets the batch run and set the
// other timeline's value.
TEST_F(TimelineTest, BatchWaitsForOneValueAndSignalsAnother) {
    // Both counters start at 0, so the batch has to wait for `start` to reach 1 and `done` shows
    // by reaching 3 that it has run.
    const TimelineSemaphore start = timeline(0);
    const TimelineSemaphore done = timeline(0);
    auto binary = Semaphore::binary(data.device);
    ASSERT_TRUE(binary.has_value());
    const auto finished = Fence::create(data.device, 0);
    ASSERT_TRUE(finished.has_value());
    const queue::Queue& queue = *data.queues[0];

    clear_record();
    const std::array waits{queue::SemaphoreWait::timeline(start, 1, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)};
    // Mixes both kinds in one batch. Only the timeline entry carries a value.
    const std::array signals{queue::SemaphoreSignal::timeline(done, 3), queue::SemaphoreSignal::binary(*binary)};
    ASSERT_TRUE(queue::submit_batch(queue, {.waits = waits, .signals = signals}).has_value());
    // Fifty milliseconds give a batch that wrongly ignores its wait time to run, and are short
    // enough not to slow the test.
    EXPECT_EQ(done.wait(3, WaitTimeout::Timeout(50'000'000)), false);
    EXPECT_EQ(done.value(), 0u);

    // Signalled from the host, which releases the batch pending on the device.
    ASSERT_TRUE(start.signal(1).has_value());
    EXPECT_EQ(done.wait(3, WaitTimeout::Timeout(5'000'000'000)), true);
    EXPECT_EQ(done.value(), 3u);

    // The binary semaphore the batch signalled is waited for by the next.
    const std::array next_waits{queue::SemaphoreWait::binary(*binary, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)};
    // Passes the address of the Fence itself, reached through the expected and the shared pointer.
    // The first batch named no fence and so has a null handle on record below.
    ASSERT_TRUE(queue::submit_batch(queue, {.waits = next_waits}, &**finished).has_value());
    EXPECT_EQ((*finished)->wait(WaitTimeout::Timeout(5'000'000'000)), true);

    const auto submits = recorded_calls_of("vkQueueSubmit");
    // The host's signal is not a submission, so only the two batches count.
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_EQ(submits[0].handles("pSubmits[0].pWaitSemaphores"),
              (std::vector{util::handle_bits(*start->lock_handle())}));
    // The handles must appear in the order of the `signals` array, timeline first.
    EXPECT_EQ(submits[0].handles("pSubmits[0].pSignalSemaphores"),
              (std::vector{util::handle_bits(*done->lock_handle()), util::handle_bits(*(*binary)->lock_handle())}));
    EXPECT_EQ(submits[0].handle("fence"), 0u);
    EXPECT_EQ(submits[1].handle("fence"), util::handle_bits(*(*finished)->lock_handle()));
}

TEST_F(TimelineTest, HostFailuresComeBackAsErrors) {
    // Starts at 1, so without an injected failure a wait for 1 would succeed and a signal of 2
    // would be valid.
    const TimelineSemaphore semaphore = timeline(1);
    for (const TimelineSemaphoreError expected :
         {TimelineSemaphoreError::ERROR_OUT_OF_HOST_MEMORY, TimelineSemaphoreError::ERROR_OUT_OF_DEVICE_MEMORY,
          TimelineSemaphoreError::ERROR_DEVICE_LOST}) {
        // Rebuilds the Vulkan name from the variant's: ERROR_DEVICE_LOST becomes
        // VK_ERROR_DEVICE_LOST.
        const std::string code = fmt::format("VK_{}", expected.name());
        inject(fmt::format("vkGetSemaphoreCounterValue@1={0};vkWaitSemaphores@1={0};vkSignalSemaphore@1={0}", code));
        EXPECT_EQ(semaphore.value(), std::unexpected(expected)) << code;
        EXPECT_EQ(semaphore.wait(1), std::unexpected(expected)) << code;
        // Fails on all three passes, so the counter must still be 1 after the loop, which is
        // checked further down.
        EXPECT_EQ(semaphore.signal(2), std::unexpected(expected)) << code;
    }
    // A time-out without waiting, and the semaphore unchanged and usable.
    inject("vkWaitSemaphores@1=VK_TIMEOUT");
    // The counter is already at 1, so this false can only come from the injected result.
    EXPECT_EQ(semaphore.wait(1), false);
    inject("");
    EXPECT_EQ(semaphore.value(), 1u);
    // Raising the counter to 2 is still possible, which shows that the failed signals left no
    // trace.
    EXPECT_TRUE(semaphore.signal(2).has_value());
    EXPECT_EQ(semaphore.value(), 2u);
}

using TimelineDeathTest = TimelineTest;

TEST_F(TimelineDeathTest, TheSameSemaphoreOnBothSidesOfABatchStops) {
    const TimelineSemaphore semaphore = timeline(0);
    // The batch needs the lock of each semaphore it names. With one semaphore as both wait and
    // signal the second lock finds the first still held, and the program stops before anything
    // useful could be submitted.
    const std::array waits{queue::SemaphoreWait::timeline(semaphore, 1, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)};
    const std::array signals{queue::SemaphoreSignal::timeline(semaphore, 2)};
    EXPECT_DEATH((void)queue::submit_batch(*data.queues[0], {.waits = waits, .signals = signals}),
                 "vutex poisoned");
    // The host calls of a timeline semaphore convert failures through TimelineSemaphoreError,
    // which does not list this code.
    EXPECT_DEATH(
        {
            inject("vkSignalSemaphore@1=VK_ERROR_INITIALIZATION_FAILED");
            (void)semaphore.signal(1);
        },
        "Cannot create TimelineSemaphoreError from Initialization of a object has failed");
}

}  // namespace
