#include "brindok_core/util/handle.hpp"

#include <bit>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/transparent.hpp"

namespace {

namespace handle = brindok_core::util::handle;
namespace transparent = brindok_core::util::transparent;
using brindok_core::util::Shared;
using brindok_core::util::sync::inner::lock_or_stop;
using brindok_core::util::sync::inner::Vutex;

template <class H>
H fake(std::uint64_t value) {
    return std::bit_cast<H>(value);
}

// Shaped like the library's plain-handle objects.
class TestBuffer : public handle::HandleBase<TestBuffer> {
public:
    explicit TestBuffer(VkBuffer buffer) : buffer_(buffer) {}
    VkBuffer handle() const { return buffer_; }

private:
    VkBuffer buffer_;
};

// Shaped like the library's lock-guarded objects.
class TestFence : public handle::SynchronizedHandleBase<TestFence> {
public:
    explicit TestFence(VkFence fence) : fence_(fence) {}
    const Vutex<VkFence>& vutex() const { return fence_; }

private:
    Vutex<VkFence> fence_;
};

static_assert(handle::HasHandle<TestBuffer> && !handle::HasSynchronizedHandle<TestBuffer>);
static_assert(handle::HasSynchronizedHandle<TestFence> && !handle::HasHandle<TestFence>);

// 2^63 + 1 is negative as a signed number: identity must compare unsigned.
constexpr std::uint64_t high = 0x8000'0000'0000'0001;

TEST(Identity, PlainObjectsOrderByUnsignedHandle) {
    TestBuffer low(fake<VkBuffer>(1)), big(fake<VkBuffer>(high)), low_again(fake<VkBuffer>(1));
    EXPECT_LT(low, big);
    EXPECT_GT(big, low);
    EXPECT_EQ(low, low_again);
    EXPECT_NE(low, big);
}

TEST(Identity, LockedObjectsCompareUnderTheirOwnLocksOneAfterTheOther) {
    auto low = Shared<TestFence>::make(fake<VkFence>(2));
    auto big = Shared<TestFence>::make(fake<VkFence>(high));
    EXPECT_TRUE(*low == *low);
    EXPECT_EQ(*low <=> *low, std::strong_ordering::equal);
    EXPECT_LT(*low, *big);
    EXPECT_LT(low, big);  // owners compare as their objects
    EXPECT_FALSE(low == big);
    EXPECT_EQ(low->vutex().state(), 0);
    EXPECT_EQ(big->vutex().state(), 0);
}

TEST(Identity, LockHandleGivesTheHandleAndFreesItAfterwards) {
    TestFence fence(fake<VkFence>(9));
    {
        auto guard = fence.lock_handle();
        EXPECT_EQ(*guard, fake<VkFence>(9));
        EXPECT_EQ(fence.vutex().state(), -1);
    }
    EXPECT_EQ(fence.vutex().state(), 0);
}

TEST(IdentityDeathTest, ComparingAnObjectWhoseLockIsHeldStops) {
    TestFence fence(fake<VkFence>(3));
    TestFence other(fake<VkFence>(4));
    EXPECT_EXIT(
        {
            auto held = fence.lock_handle();
            (void)(fence == other);
        },
        testing::ExitedWithCode(1), "^vutex poisoned");
}

TEST(SafeHandle, HasTheRawLayoutAndRendersAsTheHandle) {
    static_assert(sizeof(handle::SafeHandle<VkSemaphore>) == sizeof(VkSemaphore));
    static_assert(sizeof(handle::SafeHandle<VkQueue>) == sizeof(VkQueue));
    auto safe = handle::SafeHandle<VkSemaphore>::from_raw(fake<VkSemaphore>(0x7));
    EXPECT_EQ(safe.into_handle(), fake<VkSemaphore>(0x7));
    EXPECT_EQ(fmt::format("{:?}", safe), "<SEMAPHORE 0x7>");
    EXPECT_LT(safe, handle::SafeHandle<VkSemaphore>::from_raw(fake<VkSemaphore>(high)));
}

TEST(Transparent, ListsAreViewedInPlace) {
    using Safe = handle::SafeHandle<VkSemaphore>;
    const std::vector<Safe> list{Safe::from_raw(fake<VkSemaphore>(1)),
                                 Safe::from_raw(fake<VkSemaphore>(2))};
    std::span<const VkSemaphore> raw = transparent::transmute_slice(list);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(raw.data()), static_cast<const void*>(list.data()));
    EXPECT_EQ(raw[0], fake<VkSemaphore>(1));
    EXPECT_EQ(raw[1], fake<VkSemaphore>(2));

    using Twice = handle::SafeHandle<Safe>;
    const std::array<Twice, 2> nested{Twice::from_raw(list[1]), Twice::from_raw(list[0])};
    std::span<const VkSemaphore> flat = transparent::transmute_slice_twice(nested);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0], fake<VkSemaphore>(2));
    EXPECT_EQ(flat[1], fake<VkSemaphore>(1));
}

}  // namespace
