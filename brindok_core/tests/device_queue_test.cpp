// Logical devices and their queues on lavapipe behind the test layer: the
// queue request, ownership and destruction order, waiting and its errors.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/queue/sharing_mode.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace {

using namespace brindok_core;
using brindok_core::test::clear_record;
using brindok_core::test::first_physical_device;
using brindok_core::test::inject;
using brindok_core::test::make_device;
using brindok_core::test::make_instance;
using brindok_core::test::recorded_calls;
using brindok_core::test::recorded_calls_of;
using device::Device;
using device::error::DeviceError;
using device::QueueCreateInfo;
using gorlet::test::layer::calls_in_order;
using gorlet::test::layer::find_call;
using queue::Queue;

std::uint64_t bits(VkDevice device) { return util::handle_bits(device); }

TEST(Device, OneQueueRequestGivesOneQueueOfThatFamily) {
    clear_record();
    const device::DeviceData data = make_device(1);
    ASSERT_EQ(data.queues.size(), 1u);
    const Queue& queue = *data.queues[0];
    EXPECT_EQ(queue.queue_family_index(), 0u);
    EXPECT_EQ(queue.queue_index(), 0u);
    EXPECT_TRUE(util::Shared<Device>::ptr_eq(queue.device(), data.device));
    EXPECT_EQ(data.device->table().missing(), std::vector<std::string_view>{});

    const std::uint64_t queue_handle = util::handle_bits(*queue.lock_handle());
    const auto gets = recorded_calls_of("vkGetDeviceQueue");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].created(), queue_handle);
    EXPECT_EQ(gets[0].argument("queueFamilyIndex"), "0");
    EXPECT_EQ(gets[0].argument("queueIndex"), "0");

    EXPECT_EQ(fmt::format("{:?}", data.device),
              fmt::format("Device {{ device: <DEVICE 0x{:x}>, physical_device: {:?}, "
                          "host_memory_allocator: HostMemoryAllocator(Unspecified) }}",
                          bits(data.device->handle()), data.device->physical_device()));
    EXPECT_EQ(fmt::format("{:?}", queue),
              fmt::format("Queue {{ device: {:?}, queue: Vutex {{ state: 0, value: <QUEUE 0x{:x}> }}, "
                          "queue_family_index: 0, queue_index: 0 }}",
                          data.device, queue_handle));
    EXPECT_EQ(fmt::format("{:?}", data),
              fmt::format("DeviceData {{ device: {:?}, queues: [{:?}] }}", data.device, queue));
}

TEST(Device, TwoPrioritiesForOneFamilyGiveQueueIndicesZeroAndOne) {
    // Lavapipe offers one queue per family and hands out that queue for
    // every index; what is checked is the request and its order.
    clear_record();
    const device::DeviceData data = make_device(2);
    ASSERT_EQ(data.queues.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(data.queues[i]->queue_family_index(), 0u);
        EXPECT_EQ(data.queues[i]->queue_index(), i);
    }
    const auto gets = recorded_calls_of("vkGetDeviceQueue");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].argument("queueIndex"), "0");
    EXPECT_EQ(gets[1].argument("queueIndex"), "1");
}

// Only the route is checked for the flags: the device has no protected
// queue, so what vkGetDeviceQueue2 hands back is not a queue to use.
TEST(Queue, NonZeroFlagsFetchTheQueueWithGetDeviceQueue2) {
    const device::DeviceData data = make_device(1);
    clear_record();
    const auto plain = Queue::from_device(data.device, 0, 0, 0);
    const auto with_flags = Queue::from_device(data.device, VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT, 0, 0);
    const auto calls = recorded_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command, "vkGetDeviceQueue");
    EXPECT_EQ(calls[1].command, "vkGetDeviceQueue2");
    EXPECT_EQ(calls[1].handle("device"), util::handle_bits(data.device->handle()));
    const VkQueue plain_handle = *plain->lock_handle();
    EXPECT_EQ(plain_handle, *data.queues[0]->lock_handle());
    EXPECT_EQ(with_flags->queue_family_index(), 0u);
    EXPECT_EQ(with_flags->queue_index(), 0u);
}

TEST(Device, LastChildKeepsTheDeviceAndItGoesAfterWaitingForIdle) {
    clear_record();
    util::Shared<Queue> queue = [] {
        device::DeviceData data = make_device(1);
        return data.queues[0];
    }();
    const VkDevice handle = queue->device()->handle();
    EXPECT_EQ(queue->device().use_count(), 1u);
    EXPECT_FALSE(find_call(recorded_calls(), {"vkDestroyDevice"}));

    // Work in flight when the last owner goes.
    VkQueue raw = *queue->lock_handle();
    ASSERT_EQ(queue->device()->table().vkQueueSubmit(raw, 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
    { auto gone = std::move(queue); }
    EXPECT_TRUE(calls_in_order(recorded_calls(), {{"vkQueueSubmit"},
                                                  {"vkDeviceWaitIdle", {{"device", bits(handle)}}},
                                                  {"vkDestroyDevice", {{"device", bits(handle)}}},
                                                  {"vkDestroyInstance"}}));
}

TEST(Device, CreationFailuresReleaseThePhysicalDevice) {
    const auto instance = make_instance();
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    const std::pair<const char*, DeviceError::Code::Value> cases[] = {
        {"VK_ERROR_OUT_OF_HOST_MEMORY", DeviceError::Code::ERROR_OUT_OF_HOST_MEMORY},
        {"VK_ERROR_OUT_OF_DEVICE_MEMORY", DeviceError::Code::ERROR_OUT_OF_DEVICE_MEMORY},
        {"VK_ERROR_INITIALIZATION_FAILED", DeviceError::Code::ERROR_INITIALIZATION_FAILED},
        {"VK_ERROR_EXTENSION_NOT_PRESENT", DeviceError::Code::ERROR_EXTENSION_NOT_PRESENT},
        {"VK_ERROR_FEATURE_NOT_PRESENT", DeviceError::Code::ERROR_FEATURE_NOT_PRESENT},
        {"VK_ERROR_TOO_MANY_OBJECTS", DeviceError::Code::ERROR_TOO_MANY_OBJECTS},
        {"VK_ERROR_DEVICE_LOST", DeviceError::Code::ERROR_DEVICE_LOST},
    };
    for (const auto& [code, variant] : cases) {
        SCOPED_TRACE(code);
        inject(fmt::format("vkCreateDevice@1={}", code));
        const auto data = Device::create(first_physical_device(instance), std::span(&request, 1), {},
                                         {}, {});
        ASSERT_FALSE(data.has_value());
        EXPECT_TRUE(data.error() == variant);
        EXPECT_EQ(fmt::format("{:?}", data.error()), std::string_view(code).substr(3));
        EXPECT_EQ(instance.use_count(), 1u);
    }
    // The driver's own refusal of an unknown extension.
    inject("");
    const std::array<const char*, 1> unknown{"VK_GORLET_no_such_extension"};
    const auto data = Device::create(first_physical_device(instance), std::span(&request, 1),
                                     unknown, {}, {});
    ASSERT_FALSE(data.has_value());
    EXPECT_TRUE(data.error() == DeviceError::Code::ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(fmt::format("{}", data.error()), "Extension specified does not exist");

    const DeviceError nul(instance::error::NulByteError{3});
    EXPECT_EQ(fmt::format("{}", nul),
              "Device layer and/or extension strings could not be converted into CStr");
    EXPECT_EQ(fmt::format("{:?}", nul), "NulError(NulByteError { position: 3 })");
}

TEST(DeviceDeathTest, UnlistedCreationResultStops) {
    const auto instance = make_instance();
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    EXPECT_DEATH(
        {
            inject("vkCreateDevice@1=VK_ERROR_LAYER_NOT_PRESENT");
            (void)Device::create(first_physical_device(instance), std::span(&request, 1), {}, {}, {});
        },
        "internal error: entered unreachable code: Cannot create DeviceError from Layer specified "
        "does not exist");
}

TEST(Device, WaitIdleErrorsLeaveTheDeviceUsableAndDestructionStillHappens) {
    clear_record();
    {
        const device::DeviceData data = make_device(1);
        EXPECT_TRUE(data.device->wait_idle().has_value());
        for (const char* code : {"VK_ERROR_OUT_OF_HOST_MEMORY", "VK_ERROR_OUT_OF_DEVICE_MEMORY",
                                 "VK_ERROR_DEVICE_LOST"}) {
            inject(fmt::format("vkDeviceWaitIdle@1={}", code));
            const auto waited = data.device->wait_idle();
            ASSERT_FALSE(waited.has_value()) << code;
            EXPECT_EQ(fmt::format("{:?}", waited.error()), std::string_view(code).substr(3));
        }
        inject("");
        EXPECT_TRUE(data.device->wait_idle().has_value());
        // The wait inside destruction fails too: the device is destroyed anyway.
        inject("vkDeviceWaitIdle@1=VK_ERROR_DEVICE_LOST");
    }
    const auto calls = recorded_calls();
    const auto destroy = find_call(calls, {"vkDestroyDevice"});
    ASSERT_TRUE(destroy.has_value());
    ASSERT_GT(*destroy, 0u);
    EXPECT_EQ(calls[*destroy - 1].command, "vkDeviceWaitIdle");
    EXPECT_EQ(calls[*destroy - 1].result, "VK_ERROR_DEVICE_LOST");
}

TEST(Queue, WaitErrorsReleaseTheLock) {
    const device::DeviceData data = make_device(1);
    const Queue& queue = *data.queues[0];
    EXPECT_TRUE(queue.wait().has_value());
    for (const char* code : {"VK_ERROR_OUT_OF_HOST_MEMORY", "VK_ERROR_OUT_OF_DEVICE_MEMORY",
                             "VK_ERROR_DEVICE_LOST"}) {
        inject(fmt::format("vkQueueWaitIdle@1={}", code));
        const auto waited = queue.wait();
        ASSERT_FALSE(waited.has_value()) << code;
        EXPECT_EQ(fmt::format("{:?}", waited.error()), std::string_view(code).substr(3));
        EXPECT_EQ(queue.vutex().state(), 0);
    }
    inject("");
    EXPECT_TRUE(queue.wait().has_value());
}

TEST(QueueDeathTest, WaitOnAQueueWhoseLockIsHeldStops) {
    const device::DeviceData data = make_device(1);
    const Queue& queue = *data.queues[0];
    EXPECT_DEATH(
        {
            const auto held = queue.lock_handle();
            (void)queue.wait();
        },
        // The death test runs in a fresh run of the program, with handles of its own.
        "vutex poisoned: lock is already held on <QUEUE 0x[0-9a-f]+>\n");
}

TEST(QueueDeathTest, UnlistedResultsStop) {
    const device::DeviceData data = make_device(1);
    EXPECT_DEATH(
        {
            inject("vkQueueWaitIdle@1=VK_TIMEOUT");
            (void)data.queues[0]->wait();
        },
        "internal error: entered unreachable code: Cannot create QueueWaitError from A wait "
        "operation has not completed in the specified time");
    EXPECT_DEATH((void)queue::error::QueueSubmitError::from(VK_ERROR_OUT_OF_DATE_KHR),
                 "internal error: entered unreachable code: Cannot create QueueSubmitError from "
                 "ERROR_OUT_OF_DATE_KHR");
}

TEST(SharingMode, ExclusiveToOneFamily) {
    const queue::sharing_mode::SharingMode two = queue::sharing_mode::SharingMode::one(2);
    EXPECT_EQ(two.sharing_mode(), VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_EQ(std::vector<std::uint32_t>(two.indices().begin(), two.indices().end()),
              std::vector<std::uint32_t>{2});
    EXPECT_EQ(fmt::format("{:?}", two), "Exclusive(2)");

    const device::DeviceData data = make_device(1);
    const queue::sharing_mode::SharingMode from_queue = *data.queues[0];
    EXPECT_EQ(from_queue, queue::sharing_mode::SharingMode::one(0));

    EXPECT_EQ(fmt::format("{}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::ZeroQueues)),
              "Must specify at least one queue");
    EXPECT_EQ(fmt::format("{}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::NotUnique)),
              "All specified queue families must be unique");
    EXPECT_EQ(fmt::format("{:?}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::NotUnique)),
              "NotUnique");
}

TEST(QueuePresentResults, SingleAndMultiple) {
    using queue::error::QueuePresentError;
    using queue::error::QueuePresentMultipleResult;
    using queue::error::QueuePresentResult;
    using queue::error::QueuePresentResultValue;
    EXPECT_EQ(queue::error::present_result_value(true), QueuePresentResultValue::SUBOPTIMAL_KHR);
    EXPECT_EQ(queue::error::present_result_value(false), QueuePresentResultValue::SUCCESS);

    const QueuePresentMultipleResult suboptimal = QueuePresentResult(QueuePresentResultValue::SUBOPTIMAL_KHR);
    ASSERT_TRUE(suboptimal.try_into_single().has_value());
    EXPECT_EQ(*suboptimal.try_into_single(), QueuePresentResult(QueuePresentResultValue::SUBOPTIMAL_KHR));
    EXPECT_EQ(fmt::format("{:?}", suboptimal), "Single(SUBOPTIMAL_KHR)");

    const auto out_of_date = QueuePresentMultipleResult::Single(
        std::unexpected(QueuePresentError::from(VK_ERROR_OUT_OF_DATE_KHR)));
    ASSERT_TRUE(out_of_date.try_into_single().has_value());
    EXPECT_EQ(out_of_date.try_into_single()->error(), QueuePresentError::ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(fmt::format("{:?}", out_of_date), "Single(ERROR_OUT_OF_DATE_KHR)");
    EXPECT_EQ(fmt::format("{}", out_of_date.try_into_single()->error()), "ERROR_OUT_OF_DATE_KHR");

    const auto multiple = QueuePresentMultipleResult::Multiple(
        {QueuePresentResultValue::SUCCESS,
         std::unexpected(QueuePresentError(QueuePresentError::ERROR_SURFACE_LOST_KHR))});
    EXPECT_FALSE(multiple.try_into_single().has_value());
    ASSERT_NE(multiple.multiple(), nullptr);
    EXPECT_EQ(multiple.multiple()->size(), 2u);
    EXPECT_EQ(fmt::format("{:?}", multiple), "Multiple([SUCCESS, ERROR_SURFACE_LOST_KHR])");

    const std::pair<VkResult, QueuePresentError::Value> listed[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, QueuePresentError::ERROR_OUT_OF_HOST_MEMORY},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, QueuePresentError::ERROR_OUT_OF_DEVICE_MEMORY},
        {VK_ERROR_DEVICE_LOST, QueuePresentError::ERROR_DEVICE_LOST},
        {VK_ERROR_OUT_OF_DATE_KHR, QueuePresentError::ERROR_OUT_OF_DATE_KHR},
        {VK_ERROR_SURFACE_LOST_KHR, QueuePresentError::ERROR_SURFACE_LOST_KHR},
        {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT,
         QueuePresentError::ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT},
    };
    for (const auto& [result, variant] : listed) EXPECT_EQ(QueuePresentError::from(result), variant);
}

}  // namespace
