// The test layer in this process, in front of lavapipe: what it records,
// how injected results behave, the made-up memory types, and its place in a
// chain with the validation layer.
#include "tests/layer/client.hpp"
#include "tests/layer/tests/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace gorlet::test::layer {
namespace {

// The largest timeout there is: a wait with it returns when the fence is signalled or the device
// fails, not because time ran out.
constexpr uint64_t forever = UINT64_MAX;

// Enables the layer in the test's own process with a log file of its own. Sessions are locals of
// the test bodies, so they are closed before TearDown switches the settings and removes the file.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        log_ = std::filesystem::temp_directory_path() /
               fmt::format("gorlet_layer_{}_{}_{}.log", ::getpid(), info->test_suite_name(), info->name());
        std::filesystem::remove(log_);
        // This has to happen before a session is opened, because the loader puts the layer chain
        // together when the instance is created. A fatal failure here keeps the test body from
        // running.
        const auto enabled = enable_in_process({.log = log_});
        ASSERT_TRUE(enabled.has_value()) << enabled.error();
    }

    void TearDown() override {
        (void)enable_in_process({});
        std::filesystem::remove(log_);
    }

    // Returns null after reporting the error, because a fatal assertion cannot be used in a
    // function that returns a value. Callers therefore check for null with ASSERT_NE before they
    // use the session.
    std::unique_ptr<Session> open_session(const Session::Options& options = {}) {
        auto session = Session::create(options);
        if (!session) {
            ADD_FAILURE() << session.error();
            return nullptr;
        }
        return std::move(*session);
    }

    // Reads the log afresh each time. Several tests call it while their session is still open,
    // which works because a line is in the file by the time its call has returned.
    std::vector<Call> record() const {
        auto calls = read_calls(log_);
        EXPECT_TRUE(calls.has_value()) << calls.error();
        return calls ? std::move(*calls) : std::vector<Call>{};
    }

    // The calls of one command, in order.
    std::vector<Call> record_of(std::string_view command) const {
        std::vector<Call> found;
        // The loop keeps the temporary vector alive until it ends, so its matching calls can be
        // moved out instead of copied.
        for (Call& call : record())
            if (call.command == command) found.push_back(std::move(call));
        return found;
    }

    std::filesystem::path log_;
};

// A fence with the entry points that the injection tests poke at.
struct Fence {
    // The handle starts as VK_NULL_HANDLE and a failed creation is reported without stopping the
    // test, since a constructor cannot use a fatal assertion. Destroying a null fence is allowed,
    // so the destructor needs no check.
    explicit Fence(const Session& s, bool signalled) : session(s) {
        const VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr,
                                     signalled ? VkFenceCreateFlags{VK_FENCE_CREATE_SIGNALED_BIT} : 0};
        EXPECT_EQ(s.device_function<PFN_vkCreateFence>("vkCreateFence")(s.device(), &info, nullptr, &fence), VK_SUCCESS);
    }
    ~Fence() { session.device_function<PFN_vkDestroyFence>("vkDestroyFence")(session.device(), fence, nullptr); }

    // VK_SUCCESS means signalled and VK_NOT_READY unsignalled. The injection tests use this to
    // tell whether the driver ran.
    VkResult status() const { return session.device_function<PFN_vkGetFenceStatus>("vkGetFenceStatus")(session.device(), fence); }
    VkResult reset() { return session.device_function<PFN_vkResetFences>("vkResetFences")(session.device(), 1, &fence); }
    VkResult wait(uint64_t timeout) {
        return session.device_function<PFN_vkWaitForFences>("vkWaitForFences")(session.device(), 1, &fence, VK_TRUE, timeout);
    }

    // This is a reference, so a Fence must go before its session does. The tests declare it after
    // the session, or in an inner block that ends before destroy().
    const Session& session;
    VkFence fence = VK_NULL_HANDLE;
};

TEST_F(LayerTest, RecordsEachCallWithItsHandlesInCallOrder) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    const uint64_t instance = handle_value(s->instance());
    const uint64_t device = handle_value(s->device());
    const uint64_t queue = handle_value(s->queue());
    // The handle is copied out because the fence is gone by the time the record is checked. The
    // inner block makes sure that vkDestroyFence comes before vkDestroyDevice.
    uint64_t fence_handle = 0;
    {
        Fence fence(*s, false);
        fence_handle = handle_value(fence.fence);
        // A submit without batches still signals its fence once earlier work on the queue is done,
        // so the wait below returns.
        ASSERT_EQ(s->device_function<PFN_vkQueueSubmit>("vkQueueSubmit")(s->queue(), 0, nullptr, fence.fence), VK_SUCCESS);
        ASSERT_EQ(fence.wait(forever), VK_SUCCESS);
    }
    s->destroy();

    const auto calls = record();
    // The listed calls must appear in this order, but others may lie between them, such as further
    // calls made by the loader. Where a handle is given, it ties the calls to the same object.
    EXPECT_TRUE(calls_in_order(calls, {
                                          {"vkCreateInstance"},
                                          {"vkEnumeratePhysicalDevices"},
                                          {"vkCreateDevice", {{"out", device}}},
                                          {"vkGetDeviceQueue", {{"device", device}, {"out", queue}}},
                                          {"vkCreateFence", {{"device", device}, {"out", fence_handle}}},
                                          {"vkQueueSubmit", {{"queue", queue}, {"fence", fence_handle}}},
                                          {"vkWaitForFences", {{"device", device}, {"pFences", fence_handle}}},
                                          {"vkDestroyFence", {{"device", device}, {"fence", fence_handle}}},
                                          {"vkDestroyDevice", {{"device", device}}},
                                          {"vkDestroyInstance"},
                                      }));

    const auto create_instance = find_call(calls, {"vkCreateInstance", {{"out", instance}}});
    ASSERT_TRUE(create_instance.has_value());
    EXPECT_TRUE(find_call(calls, {"vkDestroyInstance", {{"instance", instance}}}).has_value());
    // Physical devices are the loader's handles below its trampoline: the
    // device is made from one that the layer saw enumerated.
    // The loader asks for the count first and then for the list.
    std::vector<uint64_t> physical_devices;
    const Match enumerate{"vkEnumeratePhysicalDevices", {{"instance", calls[*create_instance].created().value_or(0)}}};
    // A count query creates nothing, so created_all() is empty for it and the search goes on just
    // after that match. The loop ends at the first record with a list, or when no match is left,
    // which the assertion below reports.
    for (auto i = find_call(calls, enumerate); i && physical_devices.empty(); i = find_call(calls, enumerate, *i + 1))
        physical_devices = calls[*i].created_all();
    ASSERT_FALSE(physical_devices.empty());
    const auto create_device = find_call(calls, {"vkCreateDevice"});
    ASSERT_TRUE(create_device);
    EXPECT_EQ(calls[*create_device].handle("physicalDevice"), physical_devices.front());

    const Call& create_fence = calls[*find_call(calls, {"vkCreateFence"})];
    EXPECT_EQ(create_fence.result, "VK_SUCCESS");
    EXPECT_EQ(create_fence.injection, Injection::none);
    // Flags are recorded in hexadecimal and the scalars below in decimal: VK_TRUE as 1, and
    // UINT64_MAX as 18446744073709551615.
    EXPECT_EQ(create_fence.argument("pCreateInfo.flags"), "0x0");
    const Call& wait = calls[*find_call(calls, {"vkWaitForFences"})];
    EXPECT_EQ(wait.argument("waitAll"), "1");
    EXPECT_EQ(wait.argument("timeout"), "18446744073709551615");
    // vkDestroyFence returns void, so its record has no result.
    const Call& destroy_fence = calls[*find_call(calls, {"vkDestroyFence"})];
    EXPECT_FALSE(destroy_fence.result.has_value()) << destroy_fence.line;
}

TEST_F(LayerTest, RecordsAllocationAndMappingScalars) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // Memory type 0 is there on any device, since Vulkan requires at least one type.
    const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 8192, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(s->device_function<PFN_vkAllocateMemory>("vkAllocateMemory")(s->device(), &info, nullptr, &memory), VK_SUCCESS);
    void* data = nullptr;
    // Offset 256 and size 1024 differ from each other and from the allocation's 8192, so a record
    // that mixed the values up would fail the checks below.
    ASSERT_EQ(s->device_function<PFN_vkMapMemory>("vkMapMemory")(s->device(), memory, 256, 1024, 0, &data), VK_SUCCESS);
    s->device_function<PFN_vkUnmapMemory>("vkUnmapMemory")(s->device(), memory);
    s->device_function<PFN_vkFreeMemory>("vkFreeMemory")(s->device(), memory, nullptr);

    const auto calls = record();
    // The memory is already freed, but its handle serves here just as a number to look for.
    const uint64_t m = handle_value(memory);
    // Fatal, because the lookups below use the result of find_call without checking it.
    ASSERT_TRUE(calls_in_order(calls, {{"vkAllocateMemory", {{"out", m}}},
                                       {"vkMapMemory", {{"memory", m}}},
                                       {"vkUnmapMemory", {{"memory", m}}},
                                       {"vkFreeMemory", {{"memory", m}}}}));
    const Call& allocate = calls[*find_call(calls, {"vkAllocateMemory"})];
    EXPECT_EQ(allocate.argument("pAllocateInfo.allocationSize"), "8192");
    EXPECT_EQ(allocate.argument("pAllocateInfo.memoryTypeIndex"), "0");
    const Call& map = calls[*find_call(calls, {"vkMapMemory"})];
    EXPECT_EQ(map.argument("offset"), "256");
    EXPECT_EQ(map.argument("size"), "1024");
}

// Every scalar, enumeration and flags member of a create info is recorded,
// from the registry: a sampler's, and the array of structures of a submit;
// so are the scalar members of a structure a call fills.
TEST_F(LayerTest, RecordsEveryScalarMemberOfTheStructuresACallTakes) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // Members not set here stay zero and are expected as 0 in the record: addressModeU, for
    // example, against the 2 of VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE in addressModeV. The 2.5 has
    // an exact binary form, so its text is exact as well.
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 2.5f;
    info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_WHITE;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(s->device_function<PFN_vkCreateSampler>("vkCreateSampler")(s->device(), &info, nullptr, &sampler),
              VK_SUCCESS);
    s->device_function<PFN_vkDestroySampler>("vkDestroySampler")(s->device(), sampler, nullptr);
    VkQueue queue = VK_NULL_HANDLE;
    s->device_function<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(s->device(), 0, 0, &queue);
    // Two empty batches are enough: a key with index 1 in the record shows that elements after the
    // first are written too.
    VkSubmitInfo submits[2]{};
    for (VkSubmitInfo& submit : submits) submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    ASSERT_EQ(s->device_function<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 2, submits, VK_NULL_HANDLE), VK_SUCCESS);
    // The submitted batches must be finished before the session destroys the device.
    ASSERT_EQ(s->device_function<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    // The values depend on the driver, so the record is compared with the structure that the call
    // filled and not with constants.
    VkPhysicalDeviceProperties properties{};
    s->instance_function<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(s->physical_device(),
                                                                                           &properties);

    const auto calls = record();
    // The match is on the created handle, so that the record is surely the one of this sampler.
    const Call& create = calls[*find_call(calls, {"vkCreateSampler", {{"out", handle_value(sampler)}}})];
    const std::pair<std::string_view, std::string_view> members[] = {
        {"pCreateInfo.flags", "0x0"},
        {"pCreateInfo.magFilter", "1"},
        {"pCreateInfo.addressModeU", "0"},
        {"pCreateInfo.addressModeV", "2"},
        {"pCreateInfo.maxLod", "2.5"},
        {"pCreateInfo.anisotropyEnable", "0"},
        {"pCreateInfo.borderColor", "5"},
    };
    for (const auto& [key, value] : members) EXPECT_EQ(create.argument(key), value) << key << " in " << create.line;
    const Call& submit = calls[*find_call(calls, {"vkQueueSubmit"})];
    EXPECT_EQ(submit.argument("submitCount"), "2");
    EXPECT_EQ(submit.argument("pSubmits[1].commandBufferCount"), "0") << submit.line;
    const Call& query = calls[*find_call(calls, {"vkGetPhysicalDeviceProperties"})];
    // These are outputs and not arguments: the driver fills the structure, so its members can be
    // recorded only after the call.
    EXPECT_EQ(query.output("pProperties.vendorID"), std::to_string(properties.vendorID)) << query.line;
    EXPECT_EQ(query.output("pProperties.deviceType"), std::to_string(properties.deviceType)) << query.line;
}

TEST_F(LayerTest, InjectedErrorFailsOnlyTheChosenCallAndCreatesNothing) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // Set after the session is open, so occurrences are counted from here: of the three
    // allocations below, the middle one is hit.
    ASSERT_TRUE(set_injections("vkAllocateMemory@2=VK_ERROR_OUT_OF_DEVICE_MEMORY"));
    const auto allocate = s->device_function<PFN_vkAllocateMemory>("vkAllocateMemory");
    const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
    // A value that is neither null nor written by the driver. It shows that the injected failure
    // sets the output to VK_NULL_HANDLE, where an untouched output would still hold 0xdead.
    const auto sentinel = reinterpret_cast<VkDeviceMemory>(uintptr_t{0xdead});
    VkDeviceMemory memory[3] = {sentinel, sentinel, sentinel};
    VkResult results[3];
    for (int i = 0; i < 3; ++i) results[i] = allocate(s->device(), &info, nullptr, &memory[i]);

    EXPECT_EQ(results[0], VK_SUCCESS);
    EXPECT_EQ(results[1], VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(results[2], VK_SUCCESS);
    EXPECT_NE(memory[0], VK_NULL_HANDLE);
    EXPECT_EQ(memory[1], VK_NULL_HANDLE);
    EXPECT_NE(memory[2], VK_NULL_HANDLE);
    EXPECT_NE(memory[0], memory[2]);
    // The injected call allocated nothing, so there are two allocations to free.
    for (VkDeviceMemory m : {memory[0], memory[2]})
        s->device_function<PFN_vkFreeMemory>("vkFreeMemory")(s->device(), m, nullptr);

    // The injected call is recorded like the others although the driver did not see it, so there
    // are three records.
    const auto calls = record_of("vkAllocateMemory");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, "VK_SUCCESS");
    EXPECT_EQ(calls[0].created(), handle_value(memory[0]));
    EXPECT_EQ(calls[0].injection, Injection::none);
    EXPECT_EQ(calls[1].result, "VK_ERROR_OUT_OF_DEVICE_MEMORY");
    EXPECT_EQ(calls[1].injection, Injection::skipped);
    // The null written to the output is not recorded as something the call created.
    EXPECT_FALSE(calls[1].created().has_value()) << calls[1].line;
    EXPECT_EQ(calls[2].result, "VK_SUCCESS");
    EXPECT_EQ(calls[2].created(), handle_value(memory[2]));
}

// Whether the driver ran is read off the fence it would have changed.
TEST_F(LayerTest, InjectedErrorDoesNotReachTheDriver) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // The fence starts signalled, so a reset that reached the driver would show as VK_NOT_READY.
    Fence fence(*s, true);
    ASSERT_TRUE(set_injections("vkResetFences@1=VK_ERROR_OUT_OF_DEVICE_MEMORY"));
    EXPECT_EQ(fence.reset(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(fence.status(), VK_SUCCESS) << "the driver reset the fence";
    // The injection named occurrence 1 and is used up, so this second reset goes down to the
    // driver and takes effect.
    EXPECT_EQ(fence.reset(), VK_SUCCESS);
    EXPECT_EQ(fence.status(), VK_NOT_READY);
}

// Vulkan 1.3 commands have wrappers like the older ones: injected, recorded,
// and handed out only because the driver has them.
TEST_F(LayerTest, Vulkan13CommandsAreInjectableAndRecorded) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    const auto submit2 = s->device_function<PFN_vkQueueSubmit2>("vkQueueSubmit2");
    ASSERT_NE(submit2, nullptr);
    // Looked up but not called: what matters is that the layer hands out an entry point for it.
    EXPECT_NE(s->device_function<PFN_vkCmdBeginRendering>("vkCmdBeginRendering"), nullptr);
    Fence fence(*s, false);
    // The fence is unsignalled, and an empty submit that reached the driver could signal it.
    // VK_NOT_READY after the injected call is therefore the sign that the call stayed in the
    // layer.
    ASSERT_TRUE(set_injections("vkQueueSubmit2@1=VK_ERROR_DEVICE_LOST"));
    EXPECT_EQ(submit2(s->queue(), 0, nullptr, fence.fence), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(fence.status(), VK_NOT_READY) << "the driver ran the injected submit";
    // The same fence can be submitted now because the injected submit left it unused; Vulkan
    // forbids giving a fence to a queue while another submit still has it.
    EXPECT_EQ(submit2(s->queue(), 0, nullptr, fence.fence), VK_SUCCESS);
    EXPECT_EQ(fence.wait(forever), VK_SUCCESS);

    const auto calls = record_of("vkQueueSubmit2");
    // The session itself makes no vkQueueSubmit2 calls, so the record holds just the two from this
    // test.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, "VK_ERROR_DEVICE_LOST");
    EXPECT_EQ(calls[0].injection, Injection::skipped);
    EXPECT_EQ(calls[1].result, "VK_SUCCESS");
    EXPECT_EQ(calls[1].handle("fence"), handle_value(fence.fence));
}

TEST_F(LayerTest, InjectedSuccessCodeCallsTheDriverAndReplacesItsResult) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // The fence starts signalled, so VK_NOT_READY afterwards proves that the driver did the reset.
    Fence fence(*s, true);
    // VK_SUBOPTIMAL_KHR is a positive code, so the driver is called and just its result is
    // exchanged. A fence reset does not return this code itself, so it can come from nowhere but
    // the injection.
    ASSERT_TRUE(set_injections("vkResetFences@1=VK_SUBOPTIMAL_KHR"));
    EXPECT_EQ(fence.reset(), VK_SUBOPTIMAL_KHR);
    EXPECT_EQ(fence.status(), VK_NOT_READY) << "the driver did not reset the fence";

    const auto calls = record_of("vkResetFences");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, "VK_SUBOPTIMAL_KHR");
    EXPECT_EQ(calls[0].injection, Injection::replaced);
    // The record keeps both sides: the code that the caller saw as the result, and the driver's
    // own as driver_result.
    EXPECT_EQ(calls[0].driver_result, "VK_SUCCESS");
}

TEST_F(LayerTest, InjectedIncompleteStillDeliversTheDriversOutput) {
    auto s = open_session({.device_extensions = {}});
    ASSERT_NE(s, nullptr);
    const auto enumerate = s->instance_function<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
    uint32_t count = 0;
    // The usual two steps: with a null array the call gives the count, and then it fills an array
    // of that size.
    ASSERT_EQ(enumerate(s->physical_device(), nullptr, &count, nullptr), VK_SUCCESS);
    ASSERT_GT(count, 0u);
    std::vector<VkExtensionProperties> real(count), injected(count);
    ASSERT_EQ(enumerate(s->physical_device(), nullptr, &count, real.data()), VK_SUCCESS);

    // Set after the two real queries, so the first occurrence is the call below.
    ASSERT_TRUE(set_injections("vkEnumerateDeviceExtensionProperties@1=VK_INCOMPLETE"));
    // This goes in as the room in the array and comes back as the number written. The room is
    // enough for the full list, so the driver has no reason of its own to answer VK_INCOMPLETE.
    uint32_t injected_count = count;
    EXPECT_EQ(enumerate(s->physical_device(), nullptr, &injected_count, injected.data()), VK_INCOMPLETE);
    ASSERT_EQ(injected_count, count);
    // The names must match one by one, since the driver filled the array although the caller was
    // told that the list is incomplete.
    for (uint32_t i = 0; i < count; ++i) EXPECT_STREQ(injected[i].extensionName, real[i].extensionName);
}

// A wait that called down would never return: the fence is never signalled.
TEST_F(LayerTest, InjectedTimeoutReturnsWithoutWaiting) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    Fence fence(*s, false);
    // VK_TIMEOUT is a positive code like VK_INCOMPLETE, but here the driver is not called for it;
    // otherwise the endless wait below would hang the test.
    ASSERT_TRUE(set_injections("vkWaitForFences@1=VK_TIMEOUT"));
    EXPECT_EQ(fence.wait(forever), VK_TIMEOUT);
    const auto calls = record_of("vkWaitForFences");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].injection, Injection::skipped);
}

TEST_F(LayerTest, OccurrencesCountCallsOfOneCommandSinceTheInjectionsWereSet) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    // Signalled and never reset, so a status call that is not injected returns VK_SUCCESS.
    Fence fence(*s, true);
    const auto wait_idle = s->device_function<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    constexpr VkResult ok = VK_SUCCESS, lost = VK_ERROR_DEVICE_LOST, not_ready = VK_NOT_READY;
    // The injection setting and the results that four status calls in a row must give under it.
    struct Case {
        const char* inject;
        std::array<VkResult, 4> statuses;
    };
    // They cover a single occurrence, the star for each call, two entries split by a semicolon, a
    // result given as a number (-4 is VK_ERROR_DEVICE_LOST), an injection for another command, and
    // an empty setting that injects nothing.
    const Case cases[] = {
        {"vkGetFenceStatus@2=VK_ERROR_DEVICE_LOST", {ok, lost, ok, ok}},
        {"vkGetFenceStatus@*=VK_ERROR_DEVICE_LOST", {lost, lost, lost, lost}},
        {"vkGetFenceStatus@1=VK_ERROR_DEVICE_LOST; vkGetFenceStatus@3=VK_NOT_READY", {lost, ok, not_ready, ok}},
        {"vkGetFenceStatus@4=-4", {ok, ok, ok, lost}},
        {"vkDeviceWaitIdle@*=VK_ERROR_DEVICE_LOST", {ok, ok, ok, ok}},
        {"", {ok, ok, ok, ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inject);
        // Setting the injections starts the count again. Without that, @2 in the first case would
        // work, but @1 in the third would already have passed.
        ASSERT_TRUE(set_injections(c.inject));
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            EXPECT_EQ(fence.status(), c.statuses[i]) << "call " << i + 1;
            (void)wait_idle(s->device());  // other commands do not advance the count
        }
    }
}

// No session is opened, since the settings are checked when they are set and need no instance.
TEST_F(LayerTest, RejectsBadSettingsWithAReason) {
    struct Case {
        const char* setting;
        const char* reason;
    };
    // Each setting has one mistake, and the error must contain the reason beside it. Occurrences
    // count from 1, so @0 is refused just like @x.
    const Case injections[] = {
        {"vkNoSuchCommand@1=VK_SUCCESS", "does not intercept vkNoSuchCommand"},
        {"vkDestroyFence@1=VK_ERROR_UNKNOWN", "returns no VkResult"},
        {"vkGetFenceStatus@0=VK_ERROR_DEVICE_LOST", "occurrence"},
        {"vkGetFenceStatus@x=VK_ERROR_DEVICE_LOST", "occurrence"},
        {"vkGetFenceStatus@1=VK_ERROR_NOPE", "unknown result VK_ERROR_NOPE"},
        {"vkGetFenceStatus=VK_ERROR_DEVICE_LOST", "expected <command>@"},
    };
    for (const Case& c : injections) {
        const auto r = set_injections(c.setting);
        ASSERT_FALSE(r.has_value()) << c.setting;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.setting << ": " << r.error();
    }
    // The same for memory types: an unknown flag, a type without its heap index, bits that are not
    // a number, a list without types=, and bits with no types at all.
    const Case memory[] = {
        {"types=HOST_SHINY:0", "unknown flag HOST_SHINY"},
        {"types=DEVICE_LOCAL", "<heap index>"},
        {"types=DEVICE_LOCAL:0;bits=lots", "bits is a number"},
        {"DEVICE_LOCAL:0", "expected types="},
        {"bits=0x1", "no types= part"},
    };
    for (const Case& c : memory) {
        const auto r = set_memory_types(c.setting);
        ASSERT_FALSE(r.has_value()) << c.setting;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.setting << ": " << r.error();
    }
}

TEST_F(LayerTest, ReportsMadeUpMemoryTypesAndAllocatesFromARealOne) {
    auto s = open_session();
    ASSERT_NE(s, nullptr);
    const auto properties = s->instance_function<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties");
    const auto properties2 = s->instance_function<PFN_vkGetPhysicalDeviceMemoryProperties2>("vkGetPhysicalDeviceMemoryProperties2");
    VkPhysicalDeviceMemoryProperties real{};
    // Taken before made-up types are set, as the driver's own answer to compare with later.
    properties(s->physical_device(), &real);

    // Type 0 is cached and type 1 is not, both on heap 0. The bits value 0x2 has just bit 1 set,
    // so resources may use type 1 alone.
    ASSERT_TRUE(set_memory_types("types=HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0x2"));
    VkPhysicalDeviceMemoryProperties made_up{};
    properties(s->physical_device(), &made_up);
    VkPhysicalDeviceMemoryProperties2 made_up2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, nullptr, {}};
    properties2(s->physical_device(), &made_up2);
    // Both versions of the query go through the same checks, as each has its own hook.
    for (const VkPhysicalDeviceMemoryProperties& p : {made_up, made_up2.memoryProperties}) {
        ASSERT_EQ(p.memoryTypeCount, 2u);
        EXPECT_EQ(p.memoryTypes[0].propertyFlags, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                                      VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
        EXPECT_EQ(p.memoryTypes[1].propertyFlags, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        EXPECT_EQ(p.memoryTypes[1].heapIndex, 0u);
        // The driver's entries past the made-up count are cleared, so none of its own types shows
        // through in the unused slots.
        for (uint32_t i = 2; i < VK_MAX_MEMORY_TYPES; ++i) EXPECT_EQ(p.memoryTypes[i].propertyFlags, 0u) << "slot " << i;
        // The heaps are left as the driver reported them; just the types are replaced.
        EXPECT_EQ(p.memoryHeapCount, real.memoryHeapCount);
    }

    const VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                         VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(s->device_function<PFN_vkCreateBuffer>("vkCreateBuffer")(s->device(), &buffer_info, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements requirements{};
    s->device_function<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(s->device(), buffer, &requirements);
    // The driver's own mask is overwritten by the 0x2 from the setting.
    EXPECT_EQ(requirements.memoryTypeBits, 0x2u);

    // Index 1 is the made-up type. The hook passes down the driver's first type that is both
    // HOST_VISIBLE and HOST_COHERENT, whatever its index, while the size is still what the driver
    // asked for.
    const VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size, 1};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(s->device_function<PFN_vkAllocateMemory>("vkAllocateMemory")(s->device(), &allocate_info, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(s->device_function<PFN_vkBindBufferMemory>("vkBindBufferMemory")(s->device(), buffer, memory, 0), VK_SUCCESS);
    void* data = nullptr;
    // Mapping works only for host-visible memory, so this also checks that the driver's type
    // behind the made-up one has that flag.
    ASSERT_EQ(s->device_function<PFN_vkMapMemory>("vkMapMemory")(s->device(), memory, 0, 256, 0, &data), VK_SUCCESS);
    ASSERT_NE(data, nullptr);
    // Writes the full mapped range, to show that real memory is behind it. The memory is coherent,
    // so no flush is needed.
    std::memset(data, 0x5a, 256);
    s->device_function<PFN_vkUnmapMemory>("vkUnmapMemory")(s->device(), memory);
    s->device_function<PFN_vkDestroyBuffer>("vkDestroyBuffer")(s->device(), buffer, nullptr);
    s->device_function<PFN_vkFreeMemory>("vkFreeMemory")(s->device(), memory, nullptr);

    const auto allocations = record_of("vkAllocateMemory");
    ASSERT_EQ(allocations.size(), 1u);
    // The record shows the index the caller chose, not the one handed to the driver.
    EXPECT_EQ(allocations[0].argument("pAllocateInfo.memoryTypeIndex"), "1");
    const auto queries = record_of("vkGetBufferMemoryRequirements");
    ASSERT_EQ(queries.size(), 1u);
    // The mask is recorded after the hook has changed it, and as a decimal number: 0x2 reads 2.
    EXPECT_EQ(queries[0].output("pMemoryRequirements.memoryTypeBits"), "2");

    ASSERT_TRUE(clear_memory_types());
    VkPhysicalDeviceMemoryProperties again{};
    properties(s->physical_device(), &again);
    // Compares the whole structure, unused slots included. Both copies start zeroed, so bytes that
    // the driver does not write are equal.
    EXPECT_EQ(std::memcmp(&again, &real, sizeof real), 0);
}

// Both orders of the two layers: the record holds the calls and validation
// finds nothing wrong with what passes through.
TEST_F(LayerTest, RunsInOneChainWithTheValidationLayer) {
    for (const bool validation_below : {true, false}) {
        SCOPED_TRACE(validation_below ? "validation below the test layer" : "validation above the test layer");
        // Empties the log between the rounds, or the second round could pass on calls that the
        // first one recorded.
        ASSERT_TRUE(clear_calls(log_));
        // The loader puts the first name nearest to the application and the last nearest to the
        // driver. The variable has to be set before the session opens, since it is read when the
        // instance is created.
        const std::string layers = validation_below ? fmt::format("{}:{}", layer_name, validation_layer_name)
                                                    : fmt::format("{}:{}", validation_layer_name, layer_name);
        ::setenv("VK_INSTANCE_LAYERS", layers.c_str(), 1);
        auto s = open_session({.count_validation_errors = true});
        ASSERT_NE(s, nullptr);
        uint64_t fence_handle = 0;
        {
            Fence fence(*s, false);
            fence_handle = handle_value(fence.fence);
            ASSERT_EQ(s->device_function<PFN_vkQueueSubmit>("vkQueueSubmit")(s->queue(), 0, nullptr, fence.fence), VK_SUCCESS);
            ASSERT_EQ(fence.wait(forever), VK_SUCCESS);
        }
        // Checked before the deliberate mistake below, so the count covers just the correct calls
        // so far.
        EXPECT_EQ(s->validation_errors(), 0) << s->first_validation_error();
        // A create info with a wrong sType: validation is really in the chain.
        const VkFenceCreateInfo wrong{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
        // Whether the wrong create info still yields a fence depends on the layers and the driver,
        // so the result is ignored and a fence is destroyed only if there is one.
        VkFence unchecked = VK_NULL_HANDLE;
        (void)s->device_function<PFN_vkCreateFence>("vkCreateFence")(s->device(), &wrong, nullptr, &unchecked);
        EXPECT_GT(s->validation_errors(), 0);
        if (unchecked != VK_NULL_HANDLE) s->device_function<PFN_vkDestroyFence>("vkDestroyFence")(s->device(), unchecked, nullptr);
        // Closed by hand so that the two destroy calls at the end of the list are in the log
        // before it is read.
        s->destroy();

        const auto calls = record();
        EXPECT_TRUE(calls_in_order(calls, {{"vkCreateInstance"},
                                           {"vkCreateDebugUtilsMessengerEXT"},
                                           {"vkCreateDevice"},
                                           {"vkCreateFence"},
                                           {"vkQueueSubmit"},
                                           {"vkWaitForFences"},
                                           {"vkDestroyFence"},
                                           {"vkDestroyDevice"},
                                           {"vkDestroyInstance"}}));
        // Above validation the layer sees the application's own handles.
        if (validation_below) {
            // In the other order validation may hand down handles of its own in place of the
            // application's, so there the values are not compared.
            EXPECT_TRUE(calls_in_order(calls, {{"vkCreateFence", {{"out", fence_handle}}},
                                               {"vkDestroyFence", {{"fence", fence_handle}}}}));
        }
    }
}

}  // namespace
}  // namespace gorlet::test::layer
