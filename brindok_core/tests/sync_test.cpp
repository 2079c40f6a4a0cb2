/*
 * Checks the Vutex lock, its two kinds of guard and the AtomicVool flag on a single thread. The
 * tests read `state()` around each step: 0 means unlocked and -1 means held by a guard. Contention
 * comes from locking twice in the same scope, which gives an error from `lock()` and ends the
 * program from `lock_or_stop` and VutexSlotGuard. No Vulkan device is involved, since the fences
 * are made-up numbers that are just compared and printed.
 */
#include "brindok_core/util/sync.hpp"

#include <bit>
#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using brindok_core::util::fmt::format_handle;
using brindok_core::util::sync::inner::AtomicVool;
using brindok_core::util::sync::inner::LockError;
using brindok_core::util::sync::inner::lock_or_stop;
using brindok_core::util::sync::inner::QUEUE_VUTEX_POISONED;
using brindok_core::util::sync::inner::Vutex;
using brindok_core::util::sync::inner::VutexSlotGuard;

// The bit_cast compiles whether VkFence is a 64-bit pointer or a plain 64-bit integer, as Vulkan
// defines it differently per platform. The result must not reach a Vulkan call.
VkFence fake_fence(std::uint64_t value) { return std::bit_cast<VkFence>(value); }

TEST(Vutex, LockHoldsUntilTheGuardIsDropped) {
    Vutex<int> vutex(1);
    EXPECT_EQ(vutex.state(), 0);
    {
        auto guard = vutex.lock();
        ASSERT_TRUE(guard.has_value());
        EXPECT_EQ(vutex.state(), -1);
        EXPECT_EQ(**guard, 1);
        **guard = 2;

        // The second attempt returns an error at once instead of waiting, and its failure must
        // leave the state at -1, or the first guard would no longer protect the value.
        auto second = vutex.lock();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), LockError::AlreadyHeld);
        EXPECT_EQ(vutex.state(), -1);
    }
    EXPECT_EQ(vutex.state(), 0);
    // The guard here is a temporary that dies at the end of the statement, so the next line
    // already sees 0. Reading 2 shows that the write through the earlier guard reached the stored
    // value.
    EXPECT_EQ(*lock_or_stop(vutex, format_handle(fake_fence(1))), 2);
    EXPECT_EQ(vutex.state(), 0);
}

TEST(Vutex, MovedGuardKeepsTheLockUntilItsNewOwnerGoes) {
    Vutex<int> vutex(5);
    {
        auto guard = lock_or_stop(vutex, format_handle(fake_fence(5)));
        auto moved = std::move(guard);
        EXPECT_EQ(*moved, 5);
        EXPECT_EQ(vutex.state(), -1);
    }
    EXPECT_EQ(vutex.state(), 0);
}

TEST(Vutex, BorrowSafeGivesTheLockedHandle) {
    Vutex<VkFence> vutex(fake_fence(0x42));
    auto guard = lock_or_stop(vutex);
    EXPECT_EQ(guard.borrow_safe().into_handle(), fake_fence(0x42));
}

// A slot guard points its slot (an info's member) at the locked handle,
// holds the lock while it lives and releases through the slot.
TEST(Vutex, SlotGuardPointsItsSlotAtTheLockedHandleAndHoldsItsLock) {
    Vutex<VkFence> first(fake_fence(0x10));
    Vutex<VkFence> second(fake_fence(0x20));
    // Both slots start null, so a non-null slot below can only have been set by its guard.
    const VkFence* slots[2] = {nullptr, nullptr};
    {
        const VutexSlotGuard a(first, slots[0]);
        const VutexSlotGuard b(second, slots[1]);
        ASSERT_NE(slots[0], nullptr);
        ASSERT_NE(slots[1], nullptr);
        EXPECT_EQ(*slots[0], fake_fence(0x10));
        EXPECT_EQ(*slots[1], fake_fence(0x20));
        EXPECT_EQ(first.state(), -1);
        EXPECT_EQ(second.state(), -1);
        // The failed result is destroyed right here, and that must not release the lock `a` still
        // holds.
        EXPECT_FALSE(first.lock().has_value());
        EXPECT_EQ(first.state(), -1);
    }
    EXPECT_EQ(first.state(), 0);
    EXPECT_EQ(second.state(), 0);
}

TEST(VutexDeathTest, SecondLockStopsTheProgram) {
    Vutex<VkFence> vutex(fake_fence(1));
    // The statement runs in a child process, so its locks never reach this process and the same
    // `vutex` is unlocked again for each check. The anchors make the pattern cover the whole error
    // output.
    EXPECT_EXIT(
        {
            auto first = lock_or_stop(vutex);
            auto second = lock_or_stop(vutex);
        },
        testing::ExitedWithCode(1), "^vutex poisoned: lock is already held on <FENCE 0x1>\n$");
    EXPECT_EXIT(
        {
            auto first = lock_or_stop(vutex);
            auto second = lock_or_stop(vutex, QUEUE_VUTEX_POISONED);
        },
        testing::ExitedWithCode(1), "^queue Vutex poisoned: lock is already held on <FENCE 0x1>\n$");
    const VkFence* slot = nullptr;
    EXPECT_EXIT(
        {
            auto first = lock_or_stop(vutex);
            const VutexSlotGuard second(vutex, slot);
        },
        testing::ExitedWithCode(1), "^vutex poisoned: lock is already held on <FENCE 0x1>\n$");
    // A Vutex around something other than a handle names the object it is given.
    Vutex<int> mapping(0);
    const VkDeviceMemory memory = std::bit_cast<VkDeviceMemory>(std::uint64_t{0xab});
    EXPECT_EXIT(
        {
            auto first = lock_or_stop(mapping, format_handle(memory));
            auto second = lock_or_stop(mapping, format_handle(memory));
        },
        testing::ExitedWithCode(1), "^vutex poisoned: lock is already held on <DEVICE_MEMORY 0xab>\n$");
}

TEST(Vutex, RendersStateAndValue) {
    Vutex<VkFence> vutex(fake_fence(0x5));
    EXPECT_EQ(fmt::format("{:?}", vutex), "Vutex { state: 0, value: <FENCE 0x5> }");
    // The guard needs a name to hold the lock through the next line, which also shows that
    // rendering works while the lock is held.
    auto guard = lock_or_stop(vutex);
    EXPECT_EQ(fmt::format("{:?}", vutex), "Vutex { state: -1, value: <FENCE 0x5> }");
    EXPECT_EQ(fmt::format("{:?}", LockError::AlreadyHeld), "AlreadyHeld");
}

TEST(AtomicVool, LoadStoreSwap) {
    AtomicVool flag = AtomicVool::create(false);
    EXPECT_FALSE(flag.load());
    flag.store(true);
    EXPECT_TRUE(flag.load());
    // `swap` returns the value it replaces: true from the store above, then the false just put in,
    // which leaves true for the last load.
    EXPECT_TRUE(flag.swap(false));
    EXPECT_FALSE(flag.swap(true));
    EXPECT_TRUE(flag.load());
    EXPECT_EQ(fmt::format("{:?}", flag), "true");
}

}  // namespace
