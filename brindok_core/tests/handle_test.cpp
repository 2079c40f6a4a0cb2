/*
 * Checks that wrappers around Vulkan handles take their equality, order and debug text from the
 * handle's value, with invented handles in place of real Vulkan objects. Two small classes cover
 * the two shapes, a plain handle and one behind a Vutex, and the first tests compare them and
 * watch the lock's state. The middle tests view lists of wrapped handles as raw handles without a
 * copy. The last part joins shared ownership, a locked handle and debug records in a model device
 * and fence, whose destructors write to a log so that the order of destruction can be read back.
 * That log must outlive both objects.
 */
#include "brindok_core/util/handle.hpp"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/util/shared.hpp"
#include "brindok_core/util/transparent.hpp"

namespace {

namespace handle = brindok_core::util::handle;
namespace transparent = brindok_core::util::transparent;
using brindok_core::util::Shared;
using brindok_core::util::fmt::format_handle;
using brindok_core::util::sync::inner::lock_or_stop;
using brindok_core::util::sync::inner::Vutex;

// The bit cast compiles only if the handle type is exactly 64 bits wide, and it serves pointer
// handles such as VkDevice as well as the others. The result names no real object, so it may be
// compared and printed but never passed to Vulkan.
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

// The accessor picks the shape: handle() makes a class a plain one, vutex() a synchronized one.
// Each class must match one concept and not the other, or the choice between comparing directly
// and comparing under a lock would be ambiguous.
static_assert(handle::HasHandle<TestBuffer> && !handle::HasSynchronizedHandle<TestBuffer>);
static_assert(handle::HasSynchronizedHandle<TestFence> && !handle::HasHandle<TestFence>);

// 2^63 + 1 is negative as a signed number: identity must compare unsigned.
constexpr std::uint64_t high = 0x8000'0000'0000'0001;

TEST(Identity, PlainObjectsOrderByUnsignedHandle) {
    // low and low_again are separate objects with the same handle, so their equality below shows
    // that addresses play no part.
    TestBuffer low(fake<VkBuffer>(1)), big(fake<VkBuffer>(high)), low_again(fake<VkBuffer>(1));
    EXPECT_LT(low, big);
    EXPECT_GT(big, low);
    EXPECT_EQ(low, low_again);
    EXPECT_NE(low, big);
}

TEST(Identity, LockedObjectsCompareUnderTheirOwnLocksOneAfterTheOther) {
    auto low = Shared<TestFence>::make(fake<VkFence>(2));
    auto big = Shared<TestFence>::make(fake<VkFence>(high));
    // Both operands share one lock here. Holding the left lock while taking the right one would
    // stop the process, as the death test below shows for a lock that is already held.
    EXPECT_TRUE(*low == *low);
    EXPECT_EQ(*low <=> *low, std::strong_ordering::equal);
    EXPECT_LT(*low, *big);
    EXPECT_LT(low, big);  // owners compare as their objects
    EXPECT_FALSE(low == big);
    // State 0 is an unlocked Vutex, so the comparisons above have given back both locks.
    EXPECT_EQ(low->vutex().state(), 0);
    EXPECT_EQ(big->vutex().state(), 0);
}

TEST(Identity, LockHandleGivesTheHandleAndFreesItAfterwards) {
    TestFence fence(fake<VkFence>(9));
    {
        // The guard owns the lock until the inner scope ends: the state is -1 while it lives and 0
        // again after it.
        auto guard = fence.lock_handle();
        EXPECT_EQ(*guard, fake<VkFence>(9));
        EXPECT_EQ(fence.vutex().state(), -1);
    }
    EXPECT_EQ(fence.vutex().state(), 0);
}

TEST(IdentityDeathTest, ComparingAnObjectWhoseLockIsHeldStops) {
    TestFence fence(fake<VkFence>(3));
    TestFence other(fake<VkFence>(4));
    // The statement runs in a child process, so neither the held lock nor the exit reaches this
    // one. The expected end is an exit with code 1, not an abort.
    EXPECT_EXIT(
        {
            auto held = fence.lock_handle();
            (void)(fence == other);
        },
        testing::ExitedWithCode(1), "^vutex poisoned");
}

TEST(SafeHandle, HasTheRawLayoutAndRendersAsTheHandle) {
    // Equal size is what lets an array of wrappers be read as an array of raw handles. One handle
    // of each Vulkan kind is checked: VkSemaphore is non-dispatchable, VkQueue is dispatchable.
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
    // The same address proves that nothing was copied; the span therefore borrows from the list
    // and is valid only as long as the list is.
    EXPECT_EQ(static_cast<const void*>(raw.data()), static_cast<const void*>(list.data()));
    EXPECT_EQ(raw[0], fake<VkSemaphore>(1));
    EXPECT_EQ(raw[1], fake<VkSemaphore>(2));

    using Twice = handle::SafeHandle<Safe>;
    // Two wrappers deep, and in reverse order, so that the expected 2, 1 cannot be confused with
    // the first list's 1, 2.
    const std::array<Twice, 2> nested{Twice::from_raw(list[1]), Twice::from_raw(list[0])};
    std::span<const VkSemaphore> flat = transparent::transmute_slice_twice(nested);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0], fake<VkSemaphore>(2));
    EXPECT_EQ(flat[1], fake<VkSemaphore>(1));
}

// The object shape of docs/DESIGN.md: a device-level object with a locked
// handle, a parent owner, a private constructor and a debug record.
using Log = std::vector<std::string>;

class ModelDevice : public handle::HandleBase<ModelDevice> {
public:
    ModelDevice(VkDevice device, Log* log) : device_(device), log_(log) {}
    ~ModelDevice() { log_->push_back("destroy device"); }
    VkDevice handle() const { return device_; }
    Log& log() const { return *log_; }

private:
    VkDevice device_;
    Log* log_;
};

class ModelFence : public handle::SynchronizedHandleBase<ModelFence> {
public:
    // The constructor is private and copying is deleted, so this is the way for outside code to
    // get a fence, and it always comes in a shared owner.
    static Shared<ModelFence> create(Shared<ModelDevice> device, VkFence fence) {
        return Shared<ModelFence>::make(std::move(device), fence);
    }
    // The body runs before the members are destroyed, so device_ is still alive here and its log
    // can be used. If this was the device's last owner, "destroy device" follows this entry.
    ~ModelFence() {
        device_->log().push_back(fmt::format("destroy {:?} on {:?}", format_handle(*lock_or_stop(fence_)),
                                             format_handle(device_->handle())));
    }
    ModelFence(const ModelFence&) = delete;
    ModelFence& operator=(const ModelFence&) = delete;

    const Shared<ModelDevice>& device() const { return device_; }
    const Vutex<VkFence>& vutex() const { return fence_; }

private:
    friend brindok_core::util::SharedAccess;
    ModelFence(Shared<ModelDevice> device, VkFence fence) : device_(std::move(device)), fence_(fence) {}

    // Members are destroyed in reverse order, so the fence's lock goes first and the parent device
    // last.
    Shared<ModelDevice> device_;
    Vutex<VkFence> fence_;
};

}  // namespace

// A specialization of fmt's template cannot sit in the unnamed namespace, which is why that
// namespace closes above and opens again below. It must also come before the first format call
// that uses it.
template <>
struct fmt::formatter<ModelDevice> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const ModelDevice& device, fmt::format_context& ctx) const {
        return brindok_core::util::fmt::debug_record(ctx.out(), "Device")
            .field("device", device.handle())
            .finish();
    }
};

template <>
struct fmt::formatter<ModelFence> : brindok_core::util::fmt::DisplayDebugFormatter {
    auto format(const ModelFence& fence, fmt::format_context& ctx) const {
        // The device is passed as its shared owner yet renders as the plain device record, and the
        // whole Vutex is passed so that the lock state shows too.
        return brindok_core::util::fmt::debug_record(ctx.out(), "Fence")
            .field("device", fence.device())
            .field("fence", fence.vutex())
            .finish();
    }
};

namespace {

TEST(ObjectModel, RendersAsARecordOfItsFields) {
    Log log;
    auto device = Shared<ModelDevice>::make(fake<VkDevice>(0x1f00), &log);
    auto fence = ModelFence::create(device, fake<VkFence>(0x5));
    EXPECT_EQ(fmt::format("{:?}", fence),
              "Fence { device: Device { device: <DEVICE 0x1f00> }, "
              "fence: Vutex { state: 0, value: <FENCE 0x5> } }");
    // One owner is the local variable, the other is inside the fence.
    EXPECT_EQ(device.use_count(), 2u);
}

TEST(ObjectModel, DestructionOrderIsHandleFirstParentSecond) {
    Log log;
    {
        auto device = Shared<ModelDevice>::make(fake<VkDevice>(0x1f00), &log);
        auto fence = ModelFence::create(device, fake<VkFence>(0x5));
        // The first device loses its local owner but the fence still holds it, so nothing is
        // logged yet. When the scope ends, the fence logs its own entry, then releases the 0x1f00
        // device, and the 0x3 device goes last, which gives three entries.
        device = Shared<ModelDevice>::make(fake<VkDevice>(0x3), &log);  // the program's owner goes
        EXPECT_TRUE(log.empty());
    }
    // Locals go in reverse: the fence (with its device) before the newer device.
    EXPECT_EQ(log, (Log{"destroy <FENCE 0x5> on <DEVICE 0x1f00>", "destroy device", "destroy device"}));
}

}  // namespace
