// Validation messages on their way to the user: the default callbacks of
// debug reports and debug utils messengers under the Khronos validation
// layer, the message sink that replaces standard error, messengers as
// objects (ownership, custom callbacks, creation failures).
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/instance/debug.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/instance/messenger.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/tests/core_fixture.hpp"

namespace {

using namespace brindok_core;
using brindok_core::test::clear_record;
using brindok_core::test::first_physical_device;
using brindok_core::test::inject;
using brindok_core::test::make_entry;
using brindok_core::test::make_instance;
using brindok_core::test::recorded_calls;
using gorlet::test::layer::calls_in_order;
using instance::debug::DebugMessage;
using instance::debug::MessageSeverity;
using instance::messenger::DebugUtilsMessenger;
using physical_device::features::DeviceFeatures;

// The ID the validation layer gives when a timeline semaphore is created without the feature. The
// tests provoke exactly this message and search for its ID, so other messages from the layer do
// not disturb them.
constexpr std::string_view TIMELINE_VUID = "VUID-VkSemaphoreTypeCreateInfo-timelineSemaphore-03252";

// `extension` selects debug utils or debug report. `callback` goes straight to instance creation;
// tests with a DebugUtilsMessenger leave it empty and create the messenger afterwards. A failure
// is thrown because ASSERT cannot be used in a function that returns a value.
util::Shared<instance::Instance> validated_instance(const char* extension,
                                                    instance::debug::DebugCallback callback = {}) {
    const instance::ApplicationInfo info{
        .application_name = "messenger test",
        .engine_name = "brindok_core test",
        .application_version = util::fmt::VkVersion::create(0, 1, 0),
        .engine_version = util::fmt::VkVersion::create(0, 1, 0),
        .api_version = util::fmt::VkVersion::create(1, 3, 0),
    };
    const std::array<const char*, 1> layers{"VK_LAYER_KHRONOS_validation"};
    const std::array<const char*, 1> extensions{extension};
    auto instance = instance::Instance::create(make_entry(), info, layers, extensions, {}, callback);
    if (!instance) throw std::runtime_error(fmt::format("no validated instance: {:?}", instance.error()));
    return std::move(*instance);
}

// Makes a device with `features` and asks it for a timeline semaphore,
// which is invalid usage unless the features enable timeline semaphores.
void create_timeline_semaphore(const util::Shared<instance::Instance>& instance,
                               const DeviceFeatures& features) {
    // A new device is made on each call, so the same instance and messenger can be tried with and
    // without the feature. The device lives until the function returns.
    const device::QueueCreateInfo request{.queue_family_index = 0, .queue_priorities = {1.0f}};
    const auto data = device::Device::create(first_physical_device(instance), std::span(&request, 1), {},
                                             features);
    // On failure this leaves only the helper; the calling test carries on and fails in its own
    // checks.
    ASSERT_TRUE(data.has_value()) << fmt::format("{:?}", data.error());
    const device::Device& device = *data->device;
    const VkSemaphoreTypeCreateInfo type{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                         .pNext = nullptr,
                                         .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
                                         .initialValue = 0};
    const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &type, .flags = 0};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    // Success is expected in the invalid case too: the layer reports the misuse and still passes
    // the call on, as long as the callback does not ask for an abort.
    ASSERT_EQ(device.table().vkCreateSemaphore(device.handle(), &info, nullptr, &semaphore), VK_SUCCESS);
    device.table().vkDestroySemaphore(device.handle(), semaphore, nullptr);
}

DeviceFeatures with_timeline_semaphores() {
    DeviceFeatures features;
    features.vulkan12.timelineSemaphore = VK_TRUE;
    return features;
}

// The default messenger writes what the validation layer reports with its
// message ID; with the feature enabled the same call is valid and nothing
// of the library's appears.
TEST(DebugMessages, TheDefaultMessengerWritesValidationErrorsWithTheirIdToStandardError) {
    const auto instance = validated_instance(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    // Has to exist before the semaphore call, since it is what passes the layer's messages on.
    const auto messenger = DebugUtilsMessenger::create(instance);
    ASSERT_TRUE(messenger.has_value());

    // Capturing starts after the instance and messenger are made, so output from their creation is
    // not part of the checked text.
    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, {});
    const std::string invalid = testing::internal::GetCapturedStderr();
    EXPECT_NE(invalid.find(fmt::format("brindok_core: ERROR {}: ", TIMELINE_VUID)), std::string::npos) << invalid;

    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, with_timeline_semaphores());
    const std::string valid = testing::internal::GetCapturedStderr();
    // Looks for the library's own error prefix instead of an empty string, so other output on
    // standard error does not fail the test.
    EXPECT_EQ(valid.find("brindok_core: ERROR"), std::string::npos) << valid;
}

TEST(DebugMessages, TheDefaultDebugReportCallbackWritesThemToo) {
    // No messenger object is needed here: the callback is handed over when the instance is
    // created.
    const auto instance =
        validated_instance(VK_EXT_DEBUG_REPORT_EXTENSION_NAME, instance::debug::DebugCallback::Default());
    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, {});
    const std::string written = testing::internal::GetCapturedStderr();
    // A report has only the number; its text carries the VUID.
    const auto line = written.find("brindok_core: ERROR 0x");
    ASSERT_NE(line, std::string::npos) << written;
    // Searching from `line` onwards requires the ID to come after the error prefix, not somewhere
    // before it.
    EXPECT_NE(written.find(TIMELINE_VUID, line), std::string::npos) << written;
}

TEST(DebugMessages, AUserSinkReceivesTheMessagesInsteadOfStandardError) {
    // Holds strings of its own, so what the sink saw can be examined after the message itself is
    // gone.
    struct Received {
        MessageSeverity severity;
        std::string id_name;
        std::int32_t id_number;
        std::string text;
    };
    std::vector<Received> received;
    // The default comes back however the test ends: the sink refers to `received`.
    struct RestoreDefault {
        // `restore` is declared after `received` and so is destroyed first, which removes the sink
        // before the vector it refers to goes away, even when an ASSERT returns early.
        ~RestoreDefault() { instance::debug::set_message_sink({}); }
    } restore;
    instance::debug::set_message_sink([&received](const DebugMessage& message) {
        received.push_back({message.severity, std::string(message.id_name), message.id_number,
                            std::string(message.text)});
    });
    const auto instance = validated_instance(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    const auto messenger = DebugUtilsMessenger::create(instance);
    ASSERT_TRUE(messenger.has_value());
    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, {});
    const std::string written = testing::internal::GetCapturedStderr();
    // Set back here as well, not only in the destructor, because the last part of the test needs
    // the default sink.
    instance::debug::set_message_sink({});
    // Moving the vector out leaves `received` empty, so anything found in it at the end must have
    // come from a sink that was still in use.
    const std::vector<Received> sunk = std::move(received);

    EXPECT_EQ(written.find("brindok_core:"), std::string::npos) << written;
    ASSERT_FALSE(sunk.empty());
    const auto timeline = std::ranges::find(sunk, TIMELINE_VUID, &Received::id_name);
    ASSERT_NE(timeline, sunk.end());
    EXPECT_EQ(timeline->severity, MessageSeverity::Error);
    EXPECT_NE(timeline->id_number, 0);
    EXPECT_NE(timeline->text.find(TIMELINE_VUID), std::string::npos) << timeline->text;

    // The default is back.
    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, {});
    EXPECT_NE(testing::internal::GetCapturedStderr().find(TIMELINE_VUID), std::string::npos);
    // Still empty after a second invalid call, so the message went to standard error and no longer
    // to the replaced sink.
    EXPECT_TRUE(received.empty());
}

// The ID name comes first when there is one, and the number stands in for an empty name. It is
// printed as unsigned 32-bit hexadecimal, so -2 becomes 0xfffffffe. Info and Verbose must write
// nothing at all.
TEST(DebugMessages, TheStandardErrorSinkWritesWarningsAndErrorsOnlyOneLineEach) {
    struct Case {
        MessageSeverity severity;
        std::string_view id_name;
        std::int32_t id_number;
        std::string_view line;  // empty: nothing written
    };
    const Case cases[] = {
        {MessageSeverity::Error, "VUID-x", 7, "brindok_core: ERROR VUID-x: text\n"},
        {MessageSeverity::Warning, "", -2, "brindok_core: WARNING 0xfffffffe: text\n"},
        {MessageSeverity::Info, "VUID-x", 7, ""},
        {MessageSeverity::Verbose, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.severity));
        const DebugMessage message{.severity = c.severity, .id_name = c.id_name, .id_number = c.id_number,
                                   .text = "text"};
        testing::internal::CaptureStderr();
        instance::debug::write_to_stderr(message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

// --- Messengers as objects -------------------------------------------------

VKAPI_ATTR VkBool32 VKAPI_CALL count_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                             VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    // `user` is the vector given as `pUserData`. The ID name may be null in Vulkan, and a
    // std::string cannot be built from null, so an empty string is stored instead.
    static_cast<std::vector<std::string>*>(user)->push_back(data->pMessageIdName ? data->pMessageIdName : "");
    // VK_FALSE lets the reported call go on; VK_TRUE would ask the layer to abort it, and
    // `create_timeline_semaphore` expects success.
    return VK_FALSE;
}

TEST(DebugUtilsMessenger, ACustomMessengerIsMadeAsGivenAndKeepsItsInstanceAlive) {
    // Declared before the instance and messenger, so the vector outlives both and the callback's
    // pointer to it stays valid.
    std::vector<std::string> ids;
    // Starts from the default settings and replaces only the callback and its data, so severities
    // and message types stay those of the default messenger.
    VkDebugUtilsMessengerCreateInfoEXT info = instance::debug::default_messenger_info();
    info.pfnUserCallback = &count_message;
    info.pUserData = &ids;
    auto instance = validated_instance(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    clear_record();
    auto messenger = DebugUtilsMessenger::create(instance, info);
    ASSERT_TRUE(messenger.has_value());
    EXPECT_EQ(fmt::format("{:?}", **messenger),
              fmt::format("DebugUtilsMessenger {{ instance: {:?}, messenger: <DEBUG_UTILS_MESSENGER_EXT 0x{:x}> }}",
                          instance, util::handle_bits((*messenger)->handle())));
    testing::internal::CaptureStderr();
    create_timeline_semaphore(instance, {});
    // The custom callback takes the place of the default one, so the library's own line must not
    // appear while the ID is collected in `ids`.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("brindok_core:"), std::string::npos);
    EXPECT_NE(std::ranges::find(ids, TIMELINE_VUID), ids.end());

    // The raw handle is saved first because `instance` is given up on the next line.
    const VkInstance handle = instance->handle();
    { auto gone = std::move(instance); }
    EXPECT_EQ((*messenger)->instance()->handle(), handle);
    // A count of 1 shows that the messenger is now the last owner of the instance.
    EXPECT_EQ((*messenger)->instance().use_count(), 1u);
    { auto gone = std::move(*messenger); }
    // Vulkan requires a messenger to be destroyed before its instance. Releasing the messenger
    // sets off both calls, and the record must show them in that order.
    EXPECT_TRUE(calls_in_order(recorded_calls(), {{"vkCreateDebugUtilsMessengerEXT"},
                                                  {"vkDestroyDebugUtilsMessengerEXT"},
                                                  {"vkDestroyInstance"}}));
}

TEST(DebugUtilsMessenger, ACreationFailureIsItsErrorAndReleasesTheInstance) {
    const std::array<const char*, 1> extensions{VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    // Made without the validation layer, because the failure is injected and no validation message
    // is needed.
    const auto instance = make_instance(extensions);
    inject("vkCreateDebugUtilsMessengerEXT@1=VK_ERROR_OUT_OF_HOST_MEMORY");
    const auto messenger = DebugUtilsMessenger::create(instance);
    ASSERT_FALSE(messenger.has_value());
    EXPECT_TRUE(messenger.error() == instance::messenger::DebugMessengerError::ERROR_OUT_OF_HOST_MEMORY);
    // Only the test's own share may be left; a higher count would mean the failed creation had
    // kept the instance.
    EXPECT_EQ(instance.use_count(), 1u);
}

}  // namespace
