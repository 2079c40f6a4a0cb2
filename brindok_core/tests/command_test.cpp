// Command pools, command buffers and the recording lock on lavapipe, behind
// the test layer.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "brindok_core/command/buffer/buffer.hpp"
#include "brindok_core/command/buffer/recording.hpp"
#include "brindok_core/command/pool/pool.hpp"
#include "brindok_core/memory/device/naive.hpp"
#include "brindok_core/resource/buffer/buffer.hpp"
#include "brindok_core/resource/image/image.hpp"
#include "brindok_core/sync/fence/fence.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/heap_counter.hpp"

namespace brindok_core::test {
namespace {

using command::buffer::CommandBuffer;
using command::error::CommandBufferError;
using command::pool::CommandPool;
using command::pool::PoolReset;
using command::error::CommandPoolError;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::count_calls;
using gorlet::test::layer::handle_value;

// Vulkan lets a single command buffer be reset only if its pool has this flag; the recording test
// calls vkResetCommandBuffer every frame.
constexpr VkCommandPoolCreateFlags RESET_COMMAND_BUFFER = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;

// Helpers that return an object throw on failure, because ASSERT macros work only in functions
// returning void. GoogleTest reports the exception as a failed test.
class CommandTest : public ::testing::Test {
protected:
    const util::Shared<queue::Queue>& queue() const { return data_.queues.front(); }
    const util::Shared<device::Device>& device() const { return data_.device; }
    const dispatch::DeviceTable& table() const { return device()->table(); }

    util::Shared<CommandPool> make_pool(VkCommandPoolCreateFlags flags = RESET_COMMAND_BUFFER) const {
        auto pool = CommandPool::create(*queue(), flags);
        if (!pool) throw std::runtime_error(fmt::format("no command pool: {}", pool.error()));
        return std::move(*pool);
    }

    util::Shared<CommandBuffer> make_buffer(const util::Shared<CommandPool>& pool) const {
        auto buffer = CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        if (!buffer) throw std::runtime_error(fmt::format("no command buffer: {}", buffer.error()));
        return std::move(*buffer);
    }

    // Submits `buffer` alone on the queue's locked handle and waits for it.
    void submit_and_wait(const CommandBuffer& buffer) const {
        // Created unsignalled, so the wait below can end only through this submission.
        auto fence = sync::fence::Fence::create(device(), 0);
        ASSERT_TRUE(fence.has_value());
        {
            // The three guards stay alive across the submit because the info points into the first
            // and the call uses the handles of the others. The scope ends them before the wait.
            const auto command_buffer = buffer.lock_handle();
            const VkSubmitInfo info{
                .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                .pNext = nullptr,
                .waitSemaphoreCount = 0,
                .pWaitSemaphores = nullptr,
                .pWaitDstStageMask = nullptr,
                .commandBufferCount = 1,
                .pCommandBuffers = &*command_buffer,
                .signalSemaphoreCount = 0,
                .pSignalSemaphores = nullptr,
            };
            const auto locked_queue = queue()->lock_handle();
            const auto locked_fence = (*fence)->lock_handle();
            ASSERT_EQ(table().vkQueueSubmit(*locked_queue, 1, &info, *locked_fence), VK_SUCCESS);
        }
        const auto waited = (*fence)->wait();
        // An error and a false result both fail. The assertion leaves only this helper, so the
        // calling test goes on after it.
        ASSERT_TRUE(waited.has_value() && *waited);
    }

    // Takes a raw handle because the caller already holds the recording lock; locking the buffer
    // again here would stop the program.
    void begin(VkCommandBuffer buffer) const {
        const VkCommandBufferBeginInfo info{
            .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
            .pNext = nullptr,
            .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
            .pInheritanceInfo = nullptr,
        };
        ASSERT_EQ(table().vkBeginCommandBuffer(buffer, &info), VK_SUCCESS);
    }

    // GoogleTest builds a new fixture for each test, so owner counts and objects of one test do
    // not carry over to the next.
    device::DeviceData data_ = make_device();
};

TEST_F(CommandTest, PoolPassesOnlyTheDefinedCreateFlags) {
    struct Case {
        VkCommandPoolCreateFlags given;
        std::string_view passed;
    };
    // Only the low three bits are passed on: 0xFF & 0x7 is 0x7, while 0x18 has none of them and
    // becomes 0x0.
    for (const Case& c : {Case{0xFF, "0x7"}, Case{0x2, "0x2"}, Case{0x0, "0x0"}, Case{0x18, "0x0"}}) {
        SCOPED_TRACE(c.given);
        // Without this, the second round would also find the creation recorded in the first, and
        // the count of one would fail.
        clear_record();
        const auto pool = make_pool(c.given);
        const auto created = recorded_calls_of("vkCreateCommandPool");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].argument("pCreateInfo.flags"), c.passed);
        EXPECT_EQ(created[0].argument("pCreateInfo.queueFamilyIndex"), "0");
        EXPECT_EQ(created[0].handle("device"), handle_value(device()->handle()));
        EXPECT_EQ(created[0].created(), handle_value(pool->vutex().peek()));
        EXPECT_EQ(pool->queue_family_index(), queue()->queue_family_index());
        // Compares the shared object itself, so a second wrapper around the same Vulkan device
        // would not pass.
        EXPECT_TRUE(util::Shared<device::Device>::ptr_eq(pool->device(), device()));
    }
}

TEST_F(CommandTest, ResetReleasesResourcesOnlyWhenAsked) {
    const auto pool = make_pool();
    clear_record();
    ASSERT_TRUE(pool->reset(PoolReset::ReleaseResources).has_value());
    ASSERT_TRUE(pool->reset(PoolReset::KeepResources).has_value());
    const auto resets = recorded_calls_of("vkResetCommandPool");
    ASSERT_EQ(resets.size(), 2u);
    // 0x1 is VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT; keeping the resources sends no flag.
    EXPECT_EQ(resets[0].argument("flags"), "0x1");
    EXPECT_EQ(resets[1].argument("flags"), "0x0");
    EXPECT_EQ(resets[0].handle("commandPool"), handle_value(pool->vutex().peek()));
    // A state of 0 means unlocked, so neither reset left the pool's lock behind. A held exclusive
    // lock shows as -1.
    EXPECT_EQ(pool->vutex().state(), 0);
}

TEST_F(CommandTest, BuffersAreAllocatedAtTheRequestedLevel) {
    const auto pool = make_pool();
    clear_record();
    const auto primary = CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    const auto secondary = CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_TRUE(primary.has_value() && secondary.has_value());
    const auto allocations = recorded_calls_of("vkAllocateCommandBuffers");
    ASSERT_EQ(allocations.size(), 2u);
    // The layer records the level as its number: 0 for primary and 1 for secondary.
    EXPECT_EQ(allocations[0].argument("pAllocateInfo.level"), "0");
    EXPECT_EQ(allocations[1].argument("pAllocateInfo.level"), "1");
    for (const auto& call : allocations) {
        EXPECT_EQ(call.argument("pAllocateInfo.commandBufferCount"), "1");
        EXPECT_EQ(call.handle("pAllocateInfo.commandPool"), handle_value(pool->vutex().peek()));
    }
    // Allocations are recorded in call order, so the first belongs to the primary buffer and the
    // second to the secondary one.
    EXPECT_EQ(allocations[0].created(), handle_value((*primary)->vutex().peek()));
    EXPECT_EQ(allocations[1].created(), handle_value((*secondary)->vutex().peek()));
}

TEST_F(CommandTest, PoolAllocatesListsAndFixedCountsInOneCall) {
    const auto pool = make_pool();
    clear_record();
    // The three requests cover a count given at run time, a count fixed at compile time and a
    // count of zero, which succeeds with an empty list.
    const auto list = pool->allocate_command_buffers(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3);
    const auto fixed = pool->allocate_command_buffers<4>(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    const auto none = pool->allocate_command_buffers(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 0);
    ASSERT_TRUE(list.has_value() && fixed.has_value() && none.has_value());
    EXPECT_TRUE(none->empty());

    const auto allocations = recorded_calls_of("vkAllocateCommandBuffers");
    ASSERT_EQ(allocations.size(), 2u) << "a count of 0 must not reach Vulkan";
    EXPECT_EQ(allocations[0].argument("pAllocateInfo.commandBufferCount"), "3");
    EXPECT_EQ(allocations[1].argument("pAllocateInfo.commandBufferCount"), "4");
    std::vector<std::uint64_t> returned;
    for (VkCommandBuffer buffer : *list) returned.push_back(handle_value(buffer));
    // Comparing whole lists also catches handles returned in another order, which the set below
    // would not notice.
    EXPECT_EQ(allocations[0].created_all(), returned) << "in the order Vulkan wrote them";
    returned.clear();
    for (VkCommandBuffer buffer : *fixed) returned.push_back(handle_value(buffer));
    EXPECT_EQ(allocations[1].created_all(), returned);

    std::set<VkCommandBuffer> distinct(list->begin(), list->end());
    distinct.insert(fixed->begin(), fixed->end());
    // 3 + 4 = 7 distinct handles, so no handle came back twice within a list or across the two.
    EXPECT_EQ(distinct.size(), 7u);
    EXPECT_FALSE(distinct.contains(VK_NULL_HANDLE));

    // Raw handles have no wrapper to free them, so they are given back to the pool by hand, one
    // call for each list.
    pool->free_command_buffers(*list);
    pool->free_command_buffers(*fixed);
    const auto frees = recorded_calls_of("vkFreeCommandBuffers");
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].handles("pCommandBuffers").size(), 3u);
    EXPECT_EQ(frees[1].handles("pCommandBuffers").size(), 4u);
    EXPECT_EQ(pool->vutex().state(), 0);
}

TEST_F(CommandTest, PoolOutlivesEveryBufferOfNewMultiple) {
    // The optional lets the test give up its own owner midway, leaving the pool to its buffers.
    std::optional<util::Shared<CommandPool>> pool = make_pool();
    // The number is saved now because the pool is gone by the time the recorded calls are checked.
    const std::uint64_t pool_handle = handle_value((*pool)->vutex().peek());
    auto buffers = CommandBuffer::new_multiple(*pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3);
    ASSERT_TRUE(buffers.has_value());
    ASSERT_EQ(buffers->size(), 3u);
    // 1 + 3 = 4 owners.
    EXPECT_EQ(pool->use_count(), 4u) << "the caller's owner and one per buffer";
    std::set<std::uint64_t> handles;
    for (const auto& buffer : *buffers) {
        EXPECT_TRUE(util::Shared<CommandPool>::ptr_eq(buffer->pool(), *pool));
        handles.insert(handle_value(buffer->vutex().peek()));
    }
    EXPECT_EQ(handles.size(), 3u);

    clear_record();
    // From here only the three buffers own the pool. Two pops leave one owner, so the pool must
    // still exist; clearing the list releases the last.
    pool.reset();
    buffers->pop_back();
    buffers->pop_back();
    EXPECT_EQ(count_calls(recorded_calls(), {"vkDestroyCommandPool"}), 0u);
    buffers->clear();
    const auto calls = recorded_calls();
    EXPECT_EQ(count_calls(calls, {"vkFreeCommandBuffers", {{"commandPool", pool_handle}}}), 3u);
    EXPECT_EQ(count_calls(calls, {"vkDestroyCommandPool"}), 1u);
    // Vulkan needs the pool to be alive when a buffer is freed into it, so its destruction must
    // follow all three frees.
    EXPECT_TRUE(calls_in_order(calls, {{"vkFreeCommandBuffers"},
                                       {"vkFreeCommandBuffers"},
                                       {"vkFreeCommandBuffers"},
                                       {"vkDestroyCommandPool", {{"commandPool", pool_handle}}}}));
}

TEST_F(CommandTest, BufferKeepsItsPoolAliveAndIsFreedBeforeIt) {
    std::optional<util::Shared<CommandPool>> pool = make_pool();
    const std::uint64_t pool_handle = handle_value((*pool)->vutex().peek());
    std::optional<util::Shared<CommandBuffer>> buffer = make_buffer(*pool);
    const std::uint64_t buffer_handle = handle_value((*buffer)->vutex().peek());
    // The buffer is now the pool's only owner, and everything below reaches the pool through it.
    pool.reset();

    // Still a working buffer of a live pool.
    {
        // The guard must end before submit_and_wait, which locks the same buffer; a second lock
        // would stop the program.
        const auto lock = (*buffer)->lock_recording();
        begin(lock.handle());
        ASSERT_EQ(table().vkEndCommandBuffer(lock.handle()), VK_SUCCESS);
    }
    // Waiting matters for what follows: Vulkan forbids resetting a pool or freeing a buffer while
    // the buffer is still pending.
    submit_and_wait(**buffer);
    ASSERT_TRUE((*buffer)->pool()->reset(PoolReset::KeepResources).has_value());

    clear_record();
    const auto device_handle = handle_value(device()->handle());
    // One reset releases both objects: the buffer is freed first, then the pool loses its last
    // owner and is destroyed.
    buffer.reset();
    EXPECT_TRUE(calls_in_order(
        recorded_calls(),
        {{"vkFreeCommandBuffers", {{"commandPool", pool_handle}, {"pCommandBuffers", buffer_handle}}},
         {"vkDestroyCommandPool", {{"device", device_handle}, {"commandPool", pool_handle}}}}));
}

TEST_F(CommandTest, ExistingBufferIsFreedWithItsWrapper) {
    const auto pool = make_pool();
    // This handle belongs to nobody until from_existing takes it over; from then on the wrapper
    // frees it.
    const auto raw = pool->allocate_command_buffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    ASSERT_TRUE(raw.has_value());
    clear_record();
    {
        // Held by value, so the end of this scope is where the wrapper frees the handle and gives
        // up its share of the pool.
        const CommandBuffer buffer = CommandBuffer::from_existing(pool, *raw);
        EXPECT_EQ(buffer.vutex().peek(), *raw);
        // The test's own owner and the one inside the wrapper.
        EXPECT_EQ(pool.use_count(), 2u);
    }
    EXPECT_EQ(count_calls(recorded_calls(),
                          {"vkFreeCommandBuffers", {{"pCommandBuffers", handle_value(*raw)}}}),
              1u);
    EXPECT_EQ(pool.use_count(), 1u);
}

TEST_F(CommandTest, ListedFailuresComeBackAsErrorsAndLeaveObjectsUsable) {
    {
        // The number after @ picks which call of that command fails. The first creation fails
        // here, so the later make_pool succeeds.
        inject("vkCreateCommandPool@1=VK_ERROR_OUT_OF_HOST_MEMORY");
        // Compared after the failure to show that the pool that was never made kept no owner of
        // the device.
        const std::size_t device_owners = device().use_count();
        const auto pool = CommandPool::create(*queue(), RESET_COMMAND_BUFFER);
        ASSERT_FALSE(pool.has_value());
        EXPECT_EQ(pool.error(), CommandPoolError::ERROR_OUT_OF_HOST_MEMORY);
        // The plain format gives the description of the error and the debug format gives its name.
        EXPECT_EQ(fmt::format("{} / {:?}", pool.error(), pool.error()),
                  "A host memory allocation has failed / ERROR_OUT_OF_HOST_MEMORY");
        EXPECT_EQ(device().use_count(), device_owners);
    }

    const auto pool = make_pool();
    // Calls are counted for each command: the single create takes the first allocation failure and
    // new_multiple the second. The retry is the third allocation and goes through.
    inject("vkAllocateCommandBuffers@1=VK_ERROR_OUT_OF_DEVICE_MEMORY;"
           "vkAllocateCommandBuffers@2=VK_ERROR_OUT_OF_HOST_MEMORY;"
           "vkResetCommandPool@1=VK_ERROR_OUT_OF_DEVICE_MEMORY");
    const auto buffer = CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    ASSERT_FALSE(buffer.has_value());
    EXPECT_EQ(buffer.error(), CommandBufferError::ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(pool.use_count(), 1u) << "the pool reference goes with the failed call";
    // Two buffers are asked for, but they are one Vulkan call, so one injected failure fails the
    // whole request.
    const auto buffers = CommandBuffer::new_multiple(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2);
    ASSERT_FALSE(buffers.has_value());
    EXPECT_EQ(buffers.error(), CommandBufferError::ERROR_OUT_OF_HOST_MEMORY);
    const auto reset = pool->reset(PoolReset::KeepResources);
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error(), CommandPoolError::ERROR_OUT_OF_DEVICE_MEMORY);

    // The failing paths must let go of the pool's lock as well; a lock left held would stop the
    // retry below.
    EXPECT_EQ(pool->vutex().state(), 0);
    EXPECT_EQ(pool.use_count(), 1u);
    const auto retried = CommandBuffer::create(pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    ASSERT_TRUE(retried.has_value());
    EXPECT_TRUE(pool->reset(PoolReset::KeepResources).has_value());
}

using CommandDeathTest = CommandTest;

// Only results listed as possible for a call become errors. Any other result ends the program with
// a message naming the error type that could not be made.
TEST_F(CommandDeathTest, UnlistedResultsStop) {
    const auto pool = make_pool();
    // The statement runs in a child process, so the injected failure does not reach the parent or
    // the next death check.
    EXPECT_DEATH(
        {
            inject("vkAllocateCommandBuffers@1=VK_ERROR_DEVICE_LOST");
            (void)pool->allocate_command_buffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        },
        "internal error: entered unreachable code: Cannot create CommandBufferError from The "
        "logical device has been lost");
    EXPECT_DEATH(
        {
            inject("vkResetCommandPool@1=VK_ERROR_DEVICE_LOST");
            (void)pool->reset(PoolReset::ReleaseResources);
        },
        "internal error: entered unreachable code: Cannot create CommandPoolError from The "
        "logical device has been lost");
}

// Taking a held lock ends the program instead of waiting. Each case runs in a child process, so
// the parent's buffer survives the resets and its locks are never taken.
TEST_F(CommandDeathTest, HeldLocksStop) {
    const auto pool = make_pool();
    std::optional<util::Shared<CommandBuffer>> buffer = make_buffer(pool);
    EXPECT_DEATH(
        {
            const auto first = (*buffer)->lock_recording();
            const auto second = (*buffer)->lock_recording();
        },
        "vutex poisoned");
    // Destruction takes the buffer's lock, then the pool's.
    EXPECT_DEATH(
        {
            const auto recording = (*buffer)->lock_recording();
            buffer.reset();
        },
        "vutex poisoned");
    // Here the buffer's own lock is free, so destruction gets past it and stops at the pool's
    // lock, which freeing the buffer needs.
    EXPECT_DEATH(
        {
            const auto allocating = pool->lock_handle();
            buffer.reset();
        },
        "vutex poisoned");
    // A buffer's lock is held only while it is in use.
    EXPECT_EQ((*buffer)->vutex().state(), 0);
    EXPECT_EQ(pool->vutex().state(), 0);
}

TEST_F(CommandTest, ObjectsCompareByHandleUnderTheirOwnLocks) {
    const auto pool = make_pool();
    const auto a = make_buffer(pool);
    const auto b = make_buffer(pool);
    // Comparing an object with itself would stop the program if both sides were locked at the same
    // time, so this also checks that they are not.
    EXPECT_TRUE(*a == *a);
    EXPECT_TRUE(*pool == *pool);
    EXPECT_FALSE(*a == *b);
    const auto key = [](const CommandBuffer& buffer) { return handle_value(buffer.vutex().peek()); };
    // Which handle is larger is up to the driver, so the expected order is worked out from the
    // handles instead of written down.
    EXPECT_EQ(*a < *b, key(*a) < key(*b));
    EXPECT_EQ(a->vutex().state(), 0);
}

TEST_F(CommandTest, DebugRenderingsListTheFields) {
    const auto pool = make_pool();
    const auto buffer = make_buffer(pool);
    const std::string pool_text = fmt::format("{:?}", *pool);
    // The device's own rendering sits in the middle of the text and is not checked here, so only
    // the start and the part after the device are compared.
    EXPECT_TRUE(pool_text.starts_with("CommandPool { device: Device { device: <DEVICE 0x"))
        << pool_text;
    EXPECT_NE(pool_text.find(fmt::format(", queue_family_index: 0, pool: Vutex {{ state: 0, value: "
                                         "<COMMAND_POOL 0x{:x}> }}, host_memory_allocator: "
                                         "HostMemoryAllocator(Unspecified) }}",
                                         handle_value(pool->vutex().peek()))),
              std::string::npos)
        << pool_text;

    // The lock stays held while formatting, so the buffer shows state -1. The pool is not locked
    // by recording, and its earlier text with state 0 still matches.
    const auto lock = buffer->lock_recording();
    const std::string handle = fmt::format("<COMMAND_BUFFER 0x{:x}>", handle_value(lock.handle()));
    EXPECT_EQ(fmt::format("{:?}", lock),
              fmt::format("CommandBufferRecordingLock {{ lock: {}, buffer: CommandBuffer {{ pool: {}, "
                          "command_buffer: Vutex {{ state: -1, value: {} }} }} }}",
                          handle, pool_text, handle));
}

// What the wrapper benchmark does with its command buffer every frame.
TEST_F(CommandTest, RecordingPathAllocatesNothingAndCopiesNoOwner) {
    using namespace resource::image::params;
    auto allocator = memory::device::NaiveDeviceMemoryAllocator::create(device());
    const auto image = resource::image::Image::create(
        device(), VK_FORMAT_R8G8B8A8_UNORM,
        ImageSizeInfo::General(ImageSize::new_2d(4, 4, 1, MipmapLevels::One())),
        ImageTilingAndLayout::OptimalUndefined(), VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        queue::sharing_mode::SharingMode(*queue()),
        resource::image::ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
            allocator, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    ASSERT_TRUE(image.has_value());
    const auto pool = make_pool();
    const auto buffer = make_buffer(pool);
    // One mip level and one layer, which is the whole image.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    const VkClearColorValue color{.float32 = {0.0f, 0.0f, 0.0f, 1.0f}};
    const VkCommandBufferBeginInfo begin_info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .pNext = nullptr,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
        .pInheritanceInfo = nullptr,
    };
    // The frames are recorded but never submitted, so the buffer can be reset at once without a
    // fence.
    const auto record_frame = [&] {
        auto lock = buffer->lock_recording();
        // The table is reached through references from the lock to the device; copying an owner on
        // the way would change the counts compared below.
        const dispatch::DeviceTable& table = lock.buffer().pool()->device()->table();
        EXPECT_EQ(table.vkResetCommandBuffer(lock.handle(), 0), VK_SUCCESS);
        EXPECT_EQ(table.vkBeginCommandBuffer(lock.handle(), &begin_info), VK_SUCCESS);
        // The braces make a span over the single range, so no list has to be built for the call.
        lock.clear_color_image(*image, ImageLayoutClearColorImage::GENERAL, color, {&range, 1});
        EXPECT_EQ(table.vkEndCommandBuffer(lock.handle()), VK_SUCCESS);
    };
    record_frame();  // the driver's first recording may set itself up

    // The baselines are taken after the first frame, so anything set up once is not charged to the
    // three measured frames.
    const std::size_t pool_owners = pool.use_count();
    const std::size_t device_owners = device().use_count();
    const std::size_t before = heap_allocations();
    for (int frame = 0; frame < 3; ++frame) record_frame();
    EXPECT_EQ(heap_allocations() - before, 0u);
    // Equal counts after three frames show that no owner was left behind.
    EXPECT_EQ(pool.use_count(), pool_owners);
    EXPECT_EQ(device().use_count(), device_owners);
    EXPECT_EQ(buffer->vutex().state(), 0);
}

// A two-layer image is cleared with two colours through the recording
// lock and copied into a host-visible buffer to read the texels back.
TEST_F(CommandTest, ClearColorImageReachesTheImage) {
    using namespace resource::image::params;
    constexpr std::uint32_t SIDE = 4;
    constexpr std::uint32_t LAYERS = 2;
    // Four bytes per texel: 4 * 4 * 4 = 64 bytes for a layer and 128 for both.
    constexpr std::size_t LAYER_BYTES = SIDE * SIDE * 4;

    auto allocator = memory::device::NaiveDeviceMemoryAllocator::create(device());
    const queue::sharing_mode::SharingMode sharing_mode(*queue());
    // The image is written by the clears and read by the copy, so it needs both transfer usages.
    auto image = resource::image::Image::create(
        device(), VK_FORMAT_R8G8B8A8_UNORM, ImageSizeInfo::General(ImageSize::new_2d(SIDE, SIDE, LAYERS, MipmapLevels::One())),
        ImageTilingAndLayout::OptimalUndefined(),
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, sharing_mode,
        resource::image::ImageAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
            allocator, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    ASSERT_TRUE(image.has_value()) << fmt::format("{:?}", image.error());
    // Host-coherent memory lets the mapped bytes be read without invalidating the range first.
    auto readback = resource::buffer::Buffer::create(
        device(), LAYER_BYTES * LAYERS, VK_BUFFER_USAGE_TRANSFER_DST_BIT, sharing_mode,
        resource::buffer::BufferAllocatorParams<memory::device::NaiveDeviceMemoryAllocator>::Some(
            allocator, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
    ASSERT_TRUE(readback.has_value()) << fmt::format("{:?}", readback.error());

    const auto pool = make_pool();
    const auto buffer = make_buffer(pool);
    const VkImage raw_image = (*image)->handle();
    // Names a run of layers in mip level 0: layer(1, 1) is the second layer alone and layer(0,
    // LAYERS) is both.
    const auto layer = [](std::uint32_t base, std::uint32_t count) {
        return VkImageSubresourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, base, count};
    };
    // Both stages are fixed to transfer because the clears and the copy all run there. The barrier
    // covers both layers, so the image keeps a single layout throughout.
    const auto barrier = [&](VkCommandBuffer cb, VkImageLayout from, VkImageLayout to,
                             VkAccessFlags src, VkAccessFlags dst) {
        const VkImageMemoryBarrier info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
            .pNext = nullptr,
            .srcAccessMask = src,
            .dstAccessMask = dst,
            .oldLayout = from,
            .newLayout = to,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = raw_image,
            .subresourceRange = layer(0, LAYERS),
        };
        table().vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                     &info);
    };

    clear_record();
    {
        // The scope ends the recording lock before submit_and_wait locks the same buffer.
        auto lock = buffer->lock_recording();
        begin(lock.handle());
        // Starting from UNDEFINED discards the old contents, which is fine because both layers are
        // cleared next. There is no earlier write to wait for, so the source access is 0.
        barrier(lock.handle(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT);
        // Layer 0 last, so that it is cleared only if every range is passed on.
        const std::array both_layers{layer(1, 1), layer(0, 1)};
        lock.clear_color_image(*image, ImageLayoutClearColorImage::TRANSFER_DST_OPTIMAL,
                               VkClearColorValue{.float32 = {1.0f, 0.0f, 0.2f, 1.0f}}, both_layers);
        // The layout stays the same; the barrier is here for order. Both clears write layer 1, and
        // without it the second need not land after the first.
        barrier(lock.handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_TRANSFER_WRITE_BIT);
        // Only layer 1 gets the second colour, so layer 0 must still hold the first one in the
        // readback.
        const std::array second_layer{layer(1, 1)};
        lock.clear_color_image(*image, ImageLayoutClearColorImage::TRANSFER_DST_OPTIMAL,
                               VkClearColorValue{.float32 = {0.0f, 1.0f, 0.0f, 0.6f}}, second_layer);
        // Makes the cleared texels visible to the copy and moves the image to the layout the copy
        // names.
        barrier(lock.handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT);
        // Zero row length and height mean tightly packed texels, so layer 0 fills bytes 0 to 63 of
        // the buffer and layer 1 bytes 64 to 127.
        const VkBufferImageCopy copy{
            .bufferOffset = 0,
            .bufferRowLength = 0,
            .bufferImageHeight = 0,
            .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, LAYERS},
            .imageOffset = {0, 0, 0},
            .imageExtent = {SIDE, SIDE, 1},
        };
        table().vkCmdCopyImageToBuffer(lock.handle(), raw_image,
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, (*readback)->handle(),
                                       1, &copy);
        ASSERT_EQ(table().vkEndCommandBuffer(lock.handle()), VK_SUCCESS);
    }
    // The recorded calls show what the lock passed to Vulkan; the texels further down show that it
    // took effect.
    const auto clears = recorded_calls_of("vkCmdClearColorImage");
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].handle("commandBuffer"), handle_value(buffer->vutex().peek()));
    EXPECT_EQ(clears[0].handle("image"), handle_value(raw_image));
    EXPECT_EQ(clears[0].argument("imageLayout"),
              std::to_string(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));

    submit_and_wait(*buffer);

    std::vector<std::uint8_t> texels(LAYER_BYTES * LAYERS);
    // The bytes are copied out inside the callback because Unmap ends the mapping once it returns.
    const auto mapped = (*readback)->memory()->map_memory_with([&](auto& access) {
        std::memcpy(texels.data(), access.bytes().data(), texels.size());
        return memory::device::mapped::MappingAccessResult::Unmap;
    });
    ASSERT_TRUE(mapped.has_value());
    // Each step is one texel of four bytes, and the trace names its byte offset if a comparison
    // fails.
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        SCOPED_TRACE(i);
        const std::array<std::uint8_t, 4> texel{texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
        // UNORM stores a value times 255: 0.2 becomes 51 and 0.6 becomes 153. Offsets below 64
        // belong to layer 0 with the first colour, the rest to layer 1 with the second.
        const std::array<std::uint8_t, 4> expected =
            i < LAYER_BYTES ? std::array<std::uint8_t, 4>{255, 0, 51, 255}
                            : std::array<std::uint8_t, 4>{0, 255, 0, 153};
        EXPECT_EQ(texel, expected);
    }
}

}  // namespace
}  // namespace brindok_core::test
