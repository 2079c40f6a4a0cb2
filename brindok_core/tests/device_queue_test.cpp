// Logical devices and their queues on lavapipe behind the test layer: the
// queue request, ownership and destruction order, waiting and its errors.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/queue/error.hpp"
#include "brindok_core/queue/family.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/queue/sharing_mode.hpp"
#include "brindok_core/util/shared.hpp"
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

// Gives the handle in the integer form used both for matching recorded call arguments and for the
// hexadecimal handles in the expected debug strings.
std::uint64_t bits(VkDevice device) { return util::handle_bits(device); }

// The record is cleared before make_device, so the single vkGetDeviceQueue found afterwards
// belongs to this creation. The handle the call gave out must be the one the Queue wraps, which
// ties the C++ object to the driver's answer.
TEST(Device, OneQueueRequestGivesOneQueueOfThatFamily) {
    clear_record();
    const device::DeviceData data = make_device(1);
    ASSERT_EQ(data.queues.size(), 1u);
    const Queue& queue = *data.queues[0];
    EXPECT_EQ(queue.queue_family_index(), 0u);
    EXPECT_EQ(queue.queue_index(), 0u);
    EXPECT_TRUE(util::Shared<Device>::ptr_eq(queue.device(), data.device));
    // An empty list means that every entry point in the device's table was resolved. On an
    // instance for 1.2 the same query returns names, as the death test further down shows.
    EXPECT_EQ(data.device->table().missing(), std::vector<std::string_view>{});

    // The lock is taken only for this statement: the temporary guard ends at the semicolon and the
    // plain handle value stays. A guard kept in a variable would still hold the lock when the
    // queue is formatted below, where state 0 is expected.
    const std::uint64_t queue_handle = util::handle_bits(*queue.lock_handle());
    const auto gets = recorded_calls_of("vkGetDeviceQueue");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].created(), queue_handle);
    EXPECT_EQ(gets[0].argument("queueFamilyIndex"), "0");
    EXPECT_EQ(gets[0].argument("queueIndex"), "0");

    // The three expected strings build on each other: the device's text is nested in the queue's,
    // and both are nested in the text of DeviceData. A change to the device's format therefore
    // shows up in all three, and the first failing check tells where it started.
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

// Each entry of data.queues must carry the index equal to its position, so callers can address the
// queues in the order of their priorities. The recorded calls have to ask for index 0 and then
// index 1 in that same order.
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

// A frame's recording reads the device's table; its submission then finds
// the queue on that page. The caller's own arena placement neither takes
// them nor loses its place.
TEST(Device, TheDeviceAndItsQueuesShareAPageOfTheirOwn) {
    // Two addresses have the same quotient exactly when they lie in the same block aligned to
    // CHUNK_BYTES. If a chunk were 4096 bytes, 8192 and 12287 would both give 2, while 12288 would
    // give 3.
    const auto page = [](const void* at) {
        return reinterpret_cast<std::uintptr_t>(at) / util::ObjectArena::CHUNK_BYTES;
    };
    util::ObjectArena callers;
    // The placement stays open across all three creations, so the device is made in the middle of
    // the caller's own placement. If the device simply used the placement that is current, it
    // would land beside the two integers.
    auto placing = callers.place();
    const auto before = util::Shared<int>::make(1);
    const device::DeviceData data = make_device(2);
    const auto after = util::Shared<int>::make(2);
    placing.end();
    ASSERT_EQ(data.queues.size(), 2u);
    // Checked for each queue, because a queue on another page would cost the submission a second
    // page to reach.
    for (const auto& queue : data.queues) EXPECT_EQ(page(&*queue), page(&*data.device));
    // The address of the last byte of the Device, its start plus sizeof(Device) minus 1, has to
    // fall on the same page as its first byte. Without this check an object straddling a page
    // boundary would pass unnoticed.
    EXPECT_EQ(page(&*data.device), page(reinterpret_cast<const char*>(&*data.device) + sizeof(Device) - 1));
    // The device must be away from the caller's page, and the integer made after it must be back
    // beside the one made before it. The second check fails if creating the device ends the
    // caller's placement or leaves another one current.
    EXPECT_NE(page(&*data.device), page(&*before));
    EXPECT_EQ(page(&*after), page(&*before));
}

TEST(Queue, FromDeviceFetchesARequestedQueueWithGetDeviceQueue) {
    const device::DeviceData data = make_device(1);
    // Creating the device fetches queues as well, so the record is cleared only after make_device.
    // What remains is the one call that from_device makes.
    clear_record();
    // The three numbers are the creation flags, the family index and the queue index, in that
    // order.
    const auto plain = Queue::from_device(data.device, 0, 0, 0);
    ASSERT_TRUE(plain.has_value()) << fmt::format("{:?}", plain.error());
    const auto calls = recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "vkGetDeviceQueue");
    EXPECT_EQ(calls[0].handle("device"), util::handle_bits(data.device->handle()));
    // Fetching the same family and index again gives a second Queue object for the same Vulkan
    // handle, not another queue of the device.
    EXPECT_EQ(*(*plain)->lock_handle(), *data.queues[0]->lock_handle());
    // Requested queues are counted per family and per creation flags. Family 0 has one queue
    // without flags and none with the protected flag, although the family index is the same.
    EXPECT_EQ(data.device->queue_count(0), 1u);
    EXPECT_EQ(data.device->queue_count(0, VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT), 0u);
}

// A queue the device was not created with used to come back as a null
// handle, and the first submit on it crashed in the driver. Now it is an
// error and Vulkan is not asked. (Lavapipe has no protected memory, so the
// vkGetDeviceQueue2 route of flagged queues cannot be reached here.)
TEST(Queue, QueuesTheDeviceWasNotCreatedWithAreErrorsWithoutACall) {
    // With two queues requested, indices 0 and 1 are valid and 2 is the first one out of range.
    const device::DeviceData data = make_device(2);
    struct Case {
        VkDeviceQueueCreateFlags flags;
        std::uint32_t family;
        std::uint32_t index;
        queue::error::QueueError::Value error;
        // Left empty in cases that repeat an error whose message another case already checks.
        std::string_view text;
    };
    // The largest 32-bit index guards against overflow: a comparison written as index + 1 <= count
    // would wrap to 0 and accept it. The last case uses a family that was requested, but with
    // flags that were not, so the lookup has to take both into account.
    const Case cases[] = {
        {0, 0, 2, queue::error::QueueError::QueueIndexOutOfRange,
         "Queue index is not below the number of queues the device was created with in this family"},
        {0, 0, 0xffffffffu, queue::error::QueueError::QueueIndexOutOfRange, {}},
        {0, 7, 0, queue::error::QueueError::QueueFamilyNotRequested,
         "The device was created without queues of this family and these flags"},
        {VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT, 0, 0, queue::error::QueueError::QueueFamilyNotRequested, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("flags {} family {} index {}", c.flags, c.family, c.index));
        // Cleared for each case, so that the count of zero below covers just this from_device
        // call.
        clear_record();
        const auto queue = Queue::from_device(data.device, c.flags, c.family, c.index);
        ASSERT_FALSE(queue.has_value());
        EXPECT_TRUE(queue.error() == c.error);
        if (!c.text.empty()) {
            EXPECT_EQ(fmt::format("{}", queue.error()), c.text);
        }
        EXPECT_EQ(recorded_calls().size(), 0u);
    }
    // The owners are data.device and one reference in each queue, here 1 + 2 = 3. A refused
    // from_device that kept its reference to the device would raise the count.
    EXPECT_EQ(data.device.use_count(), 1u + data.queues.size());
}

TEST(Device, LastChildKeepsTheDeviceAndItGoesAfterWaitingForIdle) {
    clear_record();
    // The lambda returns a copy of the queue's shared pointer and then destroys its DeviceData.
    // From here on the queue holds the only reference to the device, which the use count of 1
    // confirms.
    util::Shared<Queue> queue = [] {
        device::DeviceData data = make_device(1);
        return data.queues[0];
    }();
    // The raw handle is copied now because the queue and the device are gone by the time the
    // recorded calls are compared.
    const VkDevice handle = queue->device()->handle();
    EXPECT_EQ(queue->device().use_count(), 1u);
    EXPECT_FALSE(find_call(recorded_calls(), {"vkDestroyDevice"}));

    // Work in flight when the last owner goes.
    VkQueue raw = *queue->lock_handle();
    // A submission of zero batches without a fence is valid and needs no command buffer. It goes
    // through the device's table directly and leaves a vkQueueSubmit in the record that the wait
    // must follow.
    ASSERT_EQ(queue->device()->table().vkQueueSubmit(raw, 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
    { auto gone = std::move(queue); }
    // Vulkan requires a device to be idle before it is destroyed and to be destroyed before its
    // instance. Dropping the last queue must therefore set off the whole chain in exactly this
    // order.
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
    // Each round makes vkCreateDevice return one listed code and expects the matching variant. The
    // first_physical_device result is a temporary, so once the failed creation has let go of it,
    // nothing but the local variable should own the instance.
    for (const auto& [code, variant] : cases) {
        SCOPED_TRACE(code);
        inject(fmt::format("vkCreateDevice@1={}", code));
        const auto data = Device::create(first_physical_device(instance), std::span(&request, 1), {},
                                         {}, {});
        ASSERT_FALSE(data.has_value());
        EXPECT_TRUE(data.error() == variant);
        // The debug text is the Vulkan name without its first three characters:
        // VK_ERROR_DEVICE_LOST becomes ERROR_DEVICE_LOST.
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

    // Built directly from a NulByteError, since this error describes a string that cannot be
    // converted and not a result from the driver. The display text is general, while the debug
    // text keeps the position, here 3.
    const DeviceError nul(instance::error::NulByteError{3});
    EXPECT_EQ(fmt::format("{}", nul),
              "Device layer and/or extension strings could not be converted into CStr");
    EXPECT_EQ(fmt::format("{:?}", nul), "NulError(NulByteError { position: 3 })");
}

// --- Features --------------------------------------------------------------

using physical_device::features::DeviceFeatures;

// Gives the recorded pNext chain of a vkCreateDevice call as text, the structure type numbers
// separated by commas. A call without that argument gives an empty string, so a missing chain can
// be compared like any other.
std::string_view chain_of(const gorlet::test::layer::Call& call) {
    return call.argument("pCreateInfo.pNext").value_or("");
}

// Features from three sources are requested together: one core feature, one of 1.2 and one of 1.3.
// The test looks at what is enabled, what the driver was given and whether the caller's records
// were changed, and then repeats the creation with the core feature alone.
TEST(Device, VersionFeaturesReachTheDriverChainedAndCoreOnlyRequestsStayUnchained) {
    const auto instance = make_instance();
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    VkPhysicalDeviceFeatures clip_distance{};
    clip_distance.shaderClipDistance = VK_TRUE;
    DeviceFeatures features = clip_distance;
    features.vulkan12.timelineSemaphore = VK_TRUE;
    // Assigned from a zeroed record: no structure type, a stray pNext.
    features.vulkan13 = VkPhysicalDeviceVulkan13Features{};
    // The pointer leads to a DeviceFeatures object, which is not a Vulkan structure. Passing it on
    // would make the driver read unrelated memory as a chain link, so the library has to set the
    // structure type and the link itself.
    features.vulkan13.pNext = &features;
    features.vulkan13.dynamicRendering = VK_TRUE;
    clear_record();
    {
        const auto data = Device::create(first_physical_device(instance), std::span(&request, 1), {}, features);
        ASSERT_TRUE(data.has_value()) << fmt::format("{:?}", data.error());
        EXPECT_EQ(data->device->enabled_features().vulkan13.dynamicRendering, VK_TRUE);
        // An empty result means that nothing asked for in features is lacking from the enabled
        // set.
        EXPECT_EQ(data->device->enabled_features().missing_from(features), std::vector<std::string>{});
        // The 1.1 record enables nothing and has to be left out, so the expected chain is the 1.2
        // type followed by the 1.3 type, "51,53" in the numbers of the Vulkan headers.
        const auto creates = recorded_calls_of("vkCreateDevice");
        ASSERT_EQ(creates.size(), 1u);
        // Only the records that enable something, in version order.
        EXPECT_EQ(chain_of(creates[0]),
                  fmt::format("{},{}", static_cast<int>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES),
                              static_cast<int>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES)));
    }
    // The caller's records are left as they were.
    EXPECT_EQ(features.vulkan12.pNext, nullptr);
    EXPECT_EQ(features.vulkan13.pNext, &features);

    clear_record();
    const auto core_only =
        Device::create(first_physical_device(instance), std::span(&request, 1), {}, clip_distance);
    ASSERT_TRUE(core_only.has_value());
    const auto creates = recorded_calls_of("vkCreateDevice");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(chain_of(creates[0]), "");
    // No query beyond the create call: the driver answers for core features.
    EXPECT_TRUE(recorded_calls_of("vkGetPhysicalDeviceFeatures2").empty());
}

// The first feature of a record that lavapipe lacks, for a request of it.
template <class Record>
bool request_first_unsupported(const Record& supported, Record& request) {
    // Walks the feature flags of the record type through pointers to members and sets the first
    // one that supported reports as VK_FALSE. Only that one flag is changed in request. If the
    // record has no gap, request stays as it was and the result is false.
    for (const auto& feature : physical_device::features::detail::members(&supported)) {
        if (supported.*feature.member == VK_FALSE) {
            request.*feature.member = VK_TRUE;
            return true;
        }
    }
    return false;
}

TEST(Device, UnsupportedFeaturesAreFeatureNotPresentAndReleaseThePhysicalDevice) {
    const auto instance = make_instance();
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    // What the driver supports is read at run time, so the cases follow the installed lavapipe and
    // do not depend on a fixed list of missing features.
    const DeviceFeatures supported = first_physical_device(instance).supported_features();
    struct Case {
        const char* record;
        DeviceFeatures features;
        bool driver_asked;  // core features alone go to the driver
    };
    std::vector<Case> cases;
    {
        Case core{"core", {}, true}, v11{"vulkan11", {}, false}, v12{"vulkan12", {}, false}, v13{"vulkan13", {}, false};
        // A record without any gap fails the test here, because its case would then request
        // nothing unsupported and the creation would succeed.
        ASSERT_TRUE(request_first_unsupported(supported.core, core.features.core));
        ASSERT_TRUE(request_first_unsupported(supported.vulkan11, v11.features.vulkan11));
        ASSERT_TRUE(request_first_unsupported(supported.vulkan12, v12.features.vulkan12));
        cases = {core, v11, v12};
        // Lavapipe may support all of 1.3; then a core gap goes with a 1.3 feature.
        v13.features.vulkan13.dynamicRendering = VK_TRUE;
        // The same core gap as in the first case now comes together with a 1.3 feature. That moves
        // the decision from the driver to the library, so no vkCreateDevice call is expected
        // although the unsupported feature is a core one.
        v13.features.core = core.features.core;
        cases.push_back(v13);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {:?}", c.record, c.features));
        clear_record();
        const auto data = Device::create(first_physical_device(instance), std::span(&request, 1), {}, c.features);
        ASSERT_FALSE(data.has_value());
        EXPECT_TRUE(data.error() == DeviceError::Code::ERROR_FEATURE_NOT_PRESENT);
        // The error is the same on both routes, and only the number of recorded calls tells them
        // apart: one when the driver refuses, none when the library refuses beforehand.
        EXPECT_EQ(recorded_calls_of("vkCreateDevice").size(), c.driver_asked ? 1u : 0u);
        EXPECT_EQ(instance.use_count(), 1u);
    }
}

// The same request is made on two instances that differ in version. It is refused at 1.2 and
// accepted on the default instance, which shows that the instance's version decides and not a
// missing feature of the driver.
TEST(Device, FeaturesAboveTheInstanceVersionAreNotPresent) {
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    DeviceFeatures features;
    features.vulkan13.dynamicRendering = VK_TRUE;
    const auto at_1_2 = make_instance({}, {}, util::fmt::VkVersion::create(1, 2, 0));
    const auto refused = Device::create(first_physical_device(at_1_2), std::span(&request, 1), {}, features);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error() == DeviceError::Code::ERROR_FEATURE_NOT_PRESENT);
    const auto at_1_3 = make_instance();
    EXPECT_TRUE(Device::create(first_physical_device(at_1_3), std::span(&request, 1), {}, features).has_value());
}

// --- Queue families ----------------------------------------------------------

TEST(QueueFamily, ChoiceByCapabilityOnLavapipe) {
    using queue::family::QueueFamily;
    const auto physical_device = first_physical_device(make_instance());
    const auto families = physical_device.queue_family_properties();
    for (const VkQueueFlags flags : {VkQueueFlags{VK_QUEUE_GRAPHICS_BIT}, VkQueueFlags{VK_QUEUE_COMPUTE_BIT},
                                     VkQueueFlags{VK_QUEUE_TRANSFER_BIT},
                                     VkQueueFlags{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT}}) {
        SCOPED_TRACE(flags);
        const auto family = QueueFamily::choose(physical_device, {.flags = flags});
        ASSERT_TRUE(family.has_value()) << fmt::format("{}", family.error());
        // Has to stop the test on failure, because the index is used to access families on the
        // next lines.
        ASSERT_LT(family->index(), families.size());
        EXPECT_TRUE(queue::family::has_capabilities(families[family->index()].queueFlags, flags));
        EXPECT_EQ(family->queue_count(), families[family->index()].queueCount);
    }
    // Lavapipe offers no video decoding, so this request finds no candidate at all.
    const auto none = QueueFamily::choose(physical_device, {.flags = VK_QUEUE_VIDEO_DECODE_BIT_KHR});
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error() == queue::error::QueueFamilyError::NoSuitableQueueFamily);
    EXPECT_EQ(fmt::format("{}", none.error()),
              "No queue family of the physical device has the requested capabilities");

    const auto first = QueueFamily::from_index(physical_device, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(fmt::format("{:?}", *first),
              fmt::format("QueueFamily {{ index: 0, queue_flags: 0x{:x}, queue_count: {} }}",
                          families[0].queueFlags, families[0].queueCount));
    // The number of families is the first index past the end, so this catches a bounds check that
    // is off by one.
    const auto beyond = QueueFamily::from_index(physical_device, static_cast<std::uint32_t>(families.size()));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_TRUE(beyond.error() == queue::error::QueueFamilyError::QueueFamilyIndexOutOfBounds);

    // The chosen family makes a device whose queue is usable.
    const auto graphics = QueueFamily::choose(physical_device, {.flags = VK_QUEUE_GRAPHICS_BIT});
    const QueueCreateInfo request{.queue_family_index = graphics->index(), .queue_priorities = {1.0f}};
    const auto data = Device::create(physical_device, std::span(&request, 1), {}, {});
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(data->queues[0]->wait().has_value());
}

// Runs the selection on invented families, because lavapipe alone could not show a choice between
// several. The presentation query is passed in as a function, so the test can see which indices
// are asked and decide the answers.
TEST(QueueFamily, TheFamilyWithTheFewestOtherCapabilitiesWinsAndPresentationIsAskedOnlyOfCandidates) {
    using queue::family::detail::best_family;
    // Only the flags and the queue count vary between the families; the other fields get fixed
    // values.
    const auto family = [](VkQueueFlags flags, std::uint32_t count = 1) {
        return VkQueueFamilyProperties{.queueFlags = flags, .queueCount = count, .timestampValidBits = 64,
                                       .minImageTransferGranularity = {1, 1, 1}};
    };
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                           S = VK_QUEUE_SPARSE_BINDING_BIT;
    // Family 3 offers compute and nothing else but has no queues. By its flags it would be the
    // best match for compute, so it shows that empty families are passed over.
    const std::vector<VkQueueFamilyProperties> families{family(G | C | T | S), family(C | T), family(T),
                                                        family(C, 0), family(G | C | T)};
    std::vector<std::uint32_t> asked;
    const auto presents_everywhere = [&](std::uint32_t index) -> std::expected<bool, queue::error::QueueFamilyError> {
        asked.push_back(index);
        return true;
    };
    struct Case {
        VkQueueFlags wanted;
        std::uint32_t chosen;
    };
    // For graphics, family 0 has three other capabilities and family 4 has two, so 4 wins. For
    // compute, family 1 has one, against two for family 4 and three for family 0. Graphics with
    // sparse binding fits only family 0. A request for nothing picks family 2, which has a single
    // capability and a queue.
    for (const Case& c : {Case{G, 4}, Case{C, 1}, Case{T, 2}, Case{G | S, 0}, Case{0, 2}}) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(best_family(families, c.wanted, presents_everywhere), c.chosen);
    }
    // Graphics without presentation at the dedicated family: the next best.
    asked.clear();
    const auto presents_on_0 = [&](std::uint32_t index) -> std::expected<bool, queue::error::QueueFamilyError> {
        asked.push_back(index);
        return index == 0;
    };
    // Family 4 would be the narrower choice but cannot present, so the answer falls back to 0. The
    // list of asked indices shows that both graphics families were queried in index order, and
    // families 1, 2 and 3 not at all.
    EXPECT_EQ(best_family(families, G, presents_on_0), 0u);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 4}));
    // A surface failure is the answer.
    const auto lost = [](std::uint32_t) -> std::expected<bool, queue::error::QueueFamilyError> {
        return std::unexpected(queue::error::QueueFamilyError::ERROR_SURFACE_LOST_KHR);
    };
    // A failed query must not be read as "cannot present": that would end in NoSuitableQueueFamily
    // and hide the lost surface.
    EXPECT_TRUE(best_family(families, T, lost).error() == queue::error::QueueFamilyError::ERROR_SURFACE_LOST_KHR);
    EXPECT_TRUE(best_family({}, T, presents_everywhere).error() ==
                queue::error::QueueFamilyError::NoSuitableQueueFamily);
}

// The loader gives core commands only up to the instance's version: on an
// instance for 1.2 the 1.3 members are stubs that stop with their name.
TEST(DeviceDeathTest, OnAnInstanceFor12TheVulkan13EntryPointsStopNamingThemselves) {
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    const auto data = Device::create(first_physical_device(make_instance({}, {}, util::fmt::VkVersion::create(1, 2, 0))),
                                     std::span(&request, 1), {}, {});
    ASSERT_TRUE(data.has_value());
    const auto missing = data->device->table().missing();
    for (const std::string_view name : {"vkCmdBeginRendering", "vkCmdEndRendering", "vkQueueSubmit2"}) {
        EXPECT_NE(std::ranges::find(missing, name), missing.end()) << name;
    }
    // vkWaitSemaphores is core since 1.2 and so has to be loaded here. This shows that only the
    // commands above the instance's version are missing.
    EXPECT_EQ(std::ranges::find(missing, std::string_view("vkWaitSemaphores")), missing.end());
    // The null arguments never reach a driver, because the stub prints its name and exits with
    // code 1 first. The pattern is anchored at both ends, so no other output is accepted.
    EXPECT_EXIT(data->device->table().vkCmdBeginRendering(VK_NULL_HANDLE, nullptr), testing::ExitedWithCode(1),
                "^Vulkan entry point vkCmdBeginRendering is not loaded\n$");
}

TEST(DeviceDeathTest, UnlistedCreationResultStops) {
    const auto instance = make_instance();
    const QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    // The injection stands inside the statement because that statement runs in the child process.
    // The parent's own injection state is left alone.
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
            // Each round sets a fresh rule for the next wait, and the same device is used
            // throughout, so every round also shows that the previous failure did no lasting harm.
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
    // Read after the block has ended, so the record includes the destruction of the device.
    const auto calls = recorded_calls();
    const auto destroy = find_call(calls, {"vkDestroyDevice"});
    ASSERT_TRUE(destroy.has_value());
    // Keeps *destroy - 1 from wrapping around: the index is unsigned, and at 0 the subtraction
    // would give a huge value.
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
        // State 0 means unlocked. If the error path kept the lock, the next wait in this loop
        // would stop the program, as the death test below shows.
        EXPECT_EQ(queue.vutex().state(), 0);
    }
    inject("");
    EXPECT_TRUE(queue.wait().has_value());
}

// The guard is named so that it lives until the end of the block and the lock is still held when
// wait tries to take it. The program stops with a message instead of blocking forever on its own
// lock.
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

// VK_TIMEOUT is not a result that vkQueueWaitIdle may return, and an out-of-date surface belongs
// to presentation, not submission. Neither has a variant in its error type, so the conversion
// stops the program and does not pick a wrong one.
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
    // A queue converts to a sharing mode that is exclusive to its own family, here family 0.
    const queue::sharing_mode::SharingMode from_queue = *data.queues[0];
    EXPECT_EQ(from_queue, queue::sharing_mode::SharingMode::one(0));

    EXPECT_EQ(fmt::format("{}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::ZeroQueues)),
              "Must specify at least one queue");
    EXPECT_EQ(fmt::format("{}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::NotUnique)),
              "All specified queue families must be unique");
    EXPECT_EQ(fmt::format("{:?}", queue::sharing_mode::SharingModeError(queue::sharing_mode::SharingModeError::NotUnique)),
              "NotUnique");
}

// Covers the result types for presentation without presenting anything: the values are built by
// hand and then unwrapped, formatted and converted.
TEST(QueuePresentResults, SingleAndMultiple) {
    using queue::error::QueuePresentError;
    using queue::error::QueuePresentMultipleResult;
    using queue::error::QueuePresentResult;
    using queue::error::QueuePresentResultValue;
    EXPECT_EQ(queue::error::present_result_value(true), QueuePresentResultValue::SUBOPTIMAL_KHR);
    EXPECT_EQ(queue::error::present_result_value(false), QueuePresentResultValue::SUCCESS);

    // A single result converts implicitly into the type that can hold one or several.
    const QueuePresentMultipleResult suboptimal = QueuePresentResult(QueuePresentResultValue::SUBOPTIMAL_KHR);
    ASSERT_TRUE(suboptimal.try_into_single().has_value());
    EXPECT_EQ(*suboptimal.try_into_single(), QueuePresentResult(QueuePresentResultValue::SUBOPTIMAL_KHR));
    EXPECT_EQ(fmt::format("{:?}", suboptimal), "Single(SUBOPTIMAL_KHR)");

    const auto out_of_date = QueuePresentMultipleResult::Single(
        std::unexpected(QueuePresentError::from(VK_ERROR_OUT_OF_DATE_KHR)));
    // There are two layers here. The outer one says whether the value holds a single result, and
    // the inner one whether that presentation succeeded, so an error that is single still unwraps
    // and is then read through error().
    ASSERT_TRUE(out_of_date.try_into_single().has_value());
    EXPECT_EQ(out_of_date.try_into_single()->error(), QueuePresentError::ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(fmt::format("{:?}", out_of_date), "Single(ERROR_OUT_OF_DATE_KHR)");
    EXPECT_EQ(fmt::format("{}", out_of_date.try_into_single()->error()), "ERROR_OUT_OF_DATE_KHR");

    const auto multiple = QueuePresentMultipleResult::Multiple(
        {QueuePresentResultValue::SUCCESS,
         std::unexpected(QueuePresentError(QueuePresentError::ERROR_SURFACE_LOST_KHR))});
    // A value made with Multiple does not unwrap into a single result. Its entries are reached
    // through multiple(), which must not be null here, and keep their order, with successes and
    // errors side by side.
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
