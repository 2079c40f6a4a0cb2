// The entry-point tables against the real loader and lavapipe.
#include "brindok_core/dispatch/tables.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brindok_core/entry/entry.hpp"

namespace {

using namespace brindok_core::dispatch;

// The platform's loader, opened once and kept open for the whole run.
PFN_vkGetInstanceProcAddr open_loader() {
    // The static is created on the first call and then lives until the process ends, so the
    // function pointer taken from it stays usable across tests. A failed open is remembered as
    // well: later calls return null again without another attempt.
    static const auto entry = brindok_core::entry::Entry::create();
    return entry ? entry->get_instance_proc_addr() : nullptr;
}

// Loads nothing: every slot becomes a stub.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL no_instance_entry_points(VkInstance, const char*) {
    return nullptr;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL no_device_entry_points(VkDevice, const char*) {
    return nullptr;
}

// Loads nothing and keeps the names it was asked for.
std::vector<std::string> asked_names;
// Both recording lookups append to the one shared list, in the order of the requests. A test has
// to clear the list before a load, or names from an earlier load would count as asked.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL asked_device_entry_points(VkDevice, const char* name) {
    asked_names.emplace_back(name);
    return nullptr;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL asked_instance_entry_points(VkInstance, const char* name) {
    asked_names.emplace_back(name);
    return nullptr;
}

// Each test gets a freshly loaded entry table, while the loader behind it is shared. The helpers
// return raw handles that nothing here destroys, so a test must destroy its device first and its
// instance last.
class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        get_instance_proc_addr = open_loader();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // loader or an empty entry table.
        ASSERT_NE(get_instance_proc_addr, nullptr) << "the Vulkan loader is missing";
        entry = EntryTable::load(get_instance_proc_addr);
    }

    // An empty list is valid: the count is 0 and the name pointer is then ignored. A failed call
    // is only recorded as a test failure, so callers must check the returned handle for null
    // before using it.
    VkInstance create_instance(std::vector<const char*> extensions) {
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        VkInstance instance = VK_NULL_HANDLE;
        EXPECT_EQ(entry.vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
        return instance;
    }

    // The device has exactly one queue, index 0 of family 0, and that is the only pair a test may
    // pass to vkGetDeviceQueue. The priority is passed by address, so it has to stay alive until
    // vkCreateDevice returns.
    VkDevice create_device(const InstanceTable& table, VkPhysicalDevice physical_device,
                           std::vector<const char*> extensions) {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueFamilyIndex = 0;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue;
        info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(table.vkCreateDevice(physical_device, &info, nullptr, &device), VK_SUCCESS);
        return device;
    }

    // Enumeration takes two calls: the first, with a null array, yields the count that sizes the
    // vector, and the second fills it. With a count of 0 nothing is indexed and the result is a
    // null handle.
    VkPhysicalDevice first_physical_device(const InstanceTable& table, VkInstance instance) {
        std::uint32_t count = 0;
        EXPECT_EQ(table.vkEnumeratePhysicalDevices(instance, &count, nullptr), VK_SUCCESS);
        EXPECT_GE(count, 1u) << "no Vulkan device (lavapipe) found";
        std::vector<VkPhysicalDevice> devices(count);
        EXPECT_EQ(table.vkEnumeratePhysicalDevices(instance, &count, devices.data()), VK_SUCCESS);
        return count ? devices[0] : VK_NULL_HANDLE;
    }

    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    EntryTable entry{};
};

TEST_F(DispatchTest, LoaderProvidesEveryGlobalEntryPoint) {
    // Comparing with an empty list, and not just checking the size, makes a failure print the
    // names that did not load.
    EXPECT_EQ(entry.missing(), std::vector<std::string_view>{});
    EXPECT_EQ(entry.vkGetInstanceProcAddr, get_instance_proc_addr);
    std::uint32_t version = 0;
    EXPECT_EQ(entry.vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    // Vulkan packs the major version above the minor and the patch, so a plain integer comparison
    // orders versions correctly.
    EXPECT_GE(version, VK_API_VERSION_1_2);
}

TEST_F(DispatchTest, TablesOfARealInstanceAndDeviceAreComplete) {
    VkInstance instance = create_instance({"VK_KHR_surface", "VK_EXT_debug_report", "VK_EXT_debug_utils"});
    ASSERT_NE(instance, VK_NULL_HANDLE);
    // The version given here matches the apiVersion that create_instance requests. The three
    // extension tables below can only be complete because their extensions were enabled on this
    // instance.
    const auto table = InstanceTable::load(get_instance_proc_addr, instance, VK_API_VERSION_1_3);
    EXPECT_EQ(table.missing(), std::vector<std::string_view>{});
    EXPECT_EQ(KhrSurfaceTable::load(get_instance_proc_addr, instance).missing(), std::vector<std::string_view>{});
    EXPECT_EQ(ExtDebugReportTable::load(get_instance_proc_addr, instance).missing(),
              std::vector<std::string_view>{});
    EXPECT_EQ(ExtDebugUtilsTable::load(get_instance_proc_addr, instance).missing(),
              std::vector<std::string_view>{});

    VkPhysicalDevice physical_device = first_physical_device(table, instance);
    ASSERT_NE(physical_device, VK_NULL_HANDLE);
    VkDevice device = create_device(table, physical_device, {"VK_KHR_swapchain"});
    ASSERT_NE(device, VK_NULL_HANDLE);
    // The device table is loaded through a pointer from the instance table, so the instance table
    // has to be loaded first.
    const auto device_table = DeviceTable::load(table.vkGetDeviceProcAddr, device, VK_API_VERSION_1_3);
    EXPECT_EQ(device_table.missing(), std::vector<std::string_view>{});
    EXPECT_EQ(KhrSwapchainTable::load(table.vkGetDeviceProcAddr, device).missing(),
              std::vector<std::string_view>{});

    // Calls go straight to the driver through the device table.
    VkQueue queue = VK_NULL_HANDLE;
    device_table.vkGetDeviceQueue(device, 0, 0, &queue);
    ASSERT_NE(queue, VK_NULL_HANDLE);
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence starts signalled, so the first wait returns at once although nothing was
    // submitted. The reset then makes the status VK_NOT_READY. The timeouts are in nanoseconds:
    // 1'000'000'000 is one second.
    fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(device_table.vkCreateFence(device, &fence_info, nullptr, &fence), VK_SUCCESS);
    EXPECT_EQ(device_table.vkWaitForFences(device, 1, &fence, VK_TRUE, 1'000'000'000), VK_SUCCESS);
    EXPECT_EQ(device_table.vkResetFences(device, 1, &fence), VK_SUCCESS);
    EXPECT_EQ(device_table.vkGetFenceStatus(device, fence), VK_NOT_READY);
    // A submit without batches does no work but still signals its fence, which lets the next wait
    // succeed.
    EXPECT_EQ(device_table.vkQueueSubmit(queue, 0, nullptr, fence), VK_SUCCESS);
    EXPECT_EQ(device_table.vkWaitForFences(device, 1, &fence, VK_TRUE, 1'000'000'000), VK_SUCCESS);
    device_table.vkDestroyFence(device, fence, nullptr);
    EXPECT_EQ(device_table.vkQueueWaitIdle(queue), VK_SUCCESS);
    EXPECT_EQ(device_table.vkDeviceWaitIdle(device), VK_SUCCESS);
    // Child objects go before their parents: the fence is already destroyed and the device idle,
    // then comes the device, and the instance last.
    device_table.vkDestroyDevice(device, nullptr);
    table.vkDestroyInstance(instance, nullptr);
}

TEST_F(DispatchTest, ExtensionNotEnabledLeavesStubsThatNameTheEntryPoint) {
    VkInstance instance = create_instance({});
    ASSERT_NE(instance, VK_NULL_HANDLE);
    const auto surface = KhrSurfaceTable::load(get_instance_proc_addr, instance);
    const auto missing = surface.missing();
    EXPECT_NE(std::find(missing.begin(), missing.end(), "vkDestroySurfaceKHR"), missing.end());
    // EXPECT_EXIT runs the call in a child process, so the stub's exit does not end the test and
    // the instance can still be destroyed below. The pattern is anchored at both ends, so the
    // child may print nothing but this one message.
    EXPECT_EXIT(surface.vkDestroySurfaceKHR(instance, VK_NULL_HANDLE, nullptr), testing::ExitedWithCode(1),
                "^Vulkan entry point vkDestroySurfaceKHR is not loaded\n$");
    // A table for version 1.0 is enough here, because vkDestroyInstance is a core command of the
    // first version.
    InstanceTable::load(get_instance_proc_addr, instance, VK_API_VERSION_1_0).vkDestroyInstance(instance, nullptr);
}

TEST(DispatchStubs, EveryUnloadedSlotStopsNamingItsEntryPoint) {
    // Null handles are fine for these loads, since the fake lookups ignore the handle and answer
    // null for every name.
    const auto instance = InstanceTable::load(no_instance_entry_points, VK_NULL_HANDLE, VK_API_VERSION_1_3);
    const auto device = DeviceTable::load(no_device_entry_points, VK_NULL_HANDLE, VK_API_VERSION_1_3);
    const auto names = device.missing();
    // The slot count comes from the table's size, which works only while the table holds nothing
    // but function pointers: three 8-byte slots would give 24 / 8 = 3. A member of another kind
    // would upset this check.
    EXPECT_EQ(names.size(), sizeof(DeviceTable) / sizeof(PFN_vkVoidFunction));
    EXPECT_NE(std::find(names.begin(), names.end(), "vkCmdDrawIndexedIndirectCount"), names.end());
    EXPECT_EQ(instance.missing().size(), sizeof(InstanceTable) / sizeof(PFN_vkVoidFunction));

    EXPECT_EXIT(device.vkCmdDrawIndexedIndirectCount(VK_NULL_HANDLE, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 1, 16),
                testing::ExitedWithCode(1), "^Vulkan entry point vkCmdDrawIndexedIndirectCount is not loaded\n$");
    // This covers a slot that returns a value, while the calls before and after it return void.
    EXPECT_EXIT((void)device.vkQueueSubmit(VK_NULL_HANDLE, 0, nullptr, VK_NULL_HANDLE), testing::ExitedWithCode(1),
                "^Vulkan entry point vkQueueSubmit is not loaded\n$");
    EXPECT_EXIT(instance.vkDestroyInstance(VK_NULL_HANDLE, nullptr), testing::ExitedWithCode(1),
                "^Vulkan entry point vkDestroyInstance is not loaded\n$");
}

// A core command of a version above the instance's is not asked for (the
// loader would answer null after a slow search) and stays a stub.
TEST(DispatchStubs, CommandsAboveTheApiVersionAreNotLookedUp) {
    const auto asked = [](std::string_view name) { return std::ranges::find(asked_names, name) != asked_names.end(); };
    // The list is global and may still hold names from an earlier load, which would make the
    // negative checks below fail wrongly.
    asked_names.clear();
    const auto device = DeviceTable::load(asked_device_entry_points, VK_NULL_HANDLE, VK_API_VERSION_1_2);
    EXPECT_TRUE(asked("vkQueueSubmit"));
    EXPECT_TRUE(asked("vkGetDeviceQueue2"));      // 1.1
    EXPECT_TRUE(asked("vkWaitSemaphores"));       // 1.2
    EXPECT_FALSE(asked("vkCmdBeginRendering"));   // 1.3
    EXPECT_FALSE(asked("vkQueueSubmit2"));
    // Slots that were asked for and got null, and slots that were never asked for, both count as
    // missing, so the total is again the whole table.
    EXPECT_EQ(device.missing().size(), sizeof(DeviceTable) / sizeof(PFN_vkVoidFunction));

    asked_names.clear();
    (void)InstanceTable::load(asked_instance_entry_points, VK_NULL_HANDLE, VK_API_VERSION_1_0);
    EXPECT_TRUE(asked("vkCreateDevice"));
    EXPECT_FALSE(asked("vkGetPhysicalDeviceFeatures2"));  // 1.1
    EXPECT_FALSE(asked("vkGetPhysicalDeviceToolProperties"));  // 1.3
    // The name rejected at 1.0 is expected at 1.3. Clearing first ties the check to this load
    // alone.
    asked_names.clear();
    (void)InstanceTable::load(asked_instance_entry_points, VK_NULL_HANDLE, VK_API_VERSION_1_3);
    EXPECT_TRUE(asked("vkGetPhysicalDeviceToolProperties"));
}

}  // namespace
