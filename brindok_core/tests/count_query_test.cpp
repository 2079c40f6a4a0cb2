// The library's count-then-fill lists when the count call fails: the failure
// comes back as itself, the fill call is not made, and the objects asked
// stay usable; a fill call that finds the list grown is asked again. Failures are injected by the test layer; the loader's own
// global listings, which the layer does not see, through a loader entry of
// this test that fails their count calls.
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brindok_core/entry/entry.hpp"
#include "brindok_core/fmt/vulkan.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "brindok_core/tests/core_fixture.hpp"
#include "brindok_core/tests/presentation_fixture.hpp"

namespace brindok_core::test {
namespace {

template <class T, class E>
std::string outcome(const std::expected<T, E>& result) {
    return result ? std::string("ok") : fmt::format("{:?}", result.error());
}

class CountQueryTest : public PresentationTest {};

TEST_F(CountQueryTest, AFailedCountCallIsTheAnswer) {
    const surface::Surface surface = make_surface();
    const device::DeviceData device = make_device();
    const physical_device::PhysicalDevice& gpu = physical_device();
    auto swapchain = [&] {
        surface::Surface own = make_surface();
        const auto info = swapchain_info(own, *device.queues.at(0));
        return outcome(swapchain::Swapchain::create(device.device, std::move(own), info));
    };
    struct Case {
        std::string_view command;
        std::string_view code;
        std::function<std::string()> query;
    };
    const Case cases[] = {
        {"vkEnumeratePhysicalDevices", "ERROR_OUT_OF_HOST_MEMORY",
         [&] { return outcome(instance::Instance::physical_devices(instance())); }},
        {"vkEnumeratePhysicalDevices", "ERROR_INITIALIZATION_FAILED",
         [&] { return outcome(instance::Instance::physical_devices(instance())); }},
        {"vkEnumerateDeviceExtensionProperties", "ERROR_OUT_OF_DEVICE_MEMORY",
         [&] { return outcome(gpu.extensions_properties()); }},
        {"vkEnumerateDeviceExtensionProperties", "ERROR_LAYER_NOT_PRESENT",
         [&] { return outcome(gpu.extensions_properties()); }},
        {"vkGetPhysicalDeviceSurfaceFormatsKHR", "ERROR_OUT_OF_HOST_MEMORY",
         [&] { return outcome(surface.physical_device_surface_formats(gpu)); }},
        {"vkGetPhysicalDeviceSurfaceFormatsKHR", "ERROR_SURFACE_LOST_KHR",
         [&] { return outcome(surface.physical_device_surface_formats(gpu)); }},
        {"vkGetPhysicalDeviceSurfacePresentModesKHR", "ERROR_OUT_OF_DEVICE_MEMORY",
         [&] { return outcome(surface.physical_device_surface_present_modes(gpu)); }},
        {"vkGetSwapchainImagesKHR", "ERROR_OUT_OF_HOST_MEMORY", swapchain},
    };
    for (const Case& c : cases) {
        const std::string injection = fmt::format("{}@1=VK_{}", c.command, c.code);
        clear_record();
        inject(injection);
        EXPECT_EQ(c.query(), c.code) << injection;
        // The loader may ask the layer more than once for the program's one
        // count call; after the failed one, nothing asks again.
        const auto calls = recorded_calls_of(c.command);
        ASSERT_FALSE(calls.empty()) << injection;
        EXPECT_EQ(calls.back().result, fmt::format("VK_{}", c.code)) << injection << ": " << calls.back().line;
        inject("");
        EXPECT_EQ(c.query(), "ok") << "after " << injection;
    }
}

// The fill call's failure still counts as before: it comes back as itself.
TEST_F(CountQueryTest, AFailedFillCallIsTheAnswer) {
    const device::DeviceData device = make_device();
    surface::Surface own = make_surface();
    const auto info = swapchain_info(own, *device.queues.at(0));
    inject("vkGetSwapchainImagesKHR@2=VK_ERROR_OUT_OF_DEVICE_MEMORY");
    EXPECT_EQ(outcome(swapchain::Swapchain::create(device.device, std::move(own), info)),
              "ERROR_OUT_OF_DEVICE_MEMORY");
}

// A fill call that reports VK_INCOMPLETE (the list grew after it was
// counted) is asked again, count and fill, and the answer is the complete
// list, as long as a clean query's. The injection lets the driver fill the
// array and only replaces its result.
TEST_F(CountQueryTest, AnIncompleteFillCallIsAskedAgain) {
    const surface::Surface surface = make_surface();
    const device::DeviceData device = make_device();
    const physical_device::PhysicalDevice& gpu = physical_device();
    const auto size = [](const auto& result) {
        return result ? fmt::format("{} records", result->size()) : fmt::format("{:?}", result.error());
    };
    auto images = [&] {
        surface::Surface own = make_surface();
        const auto info = swapchain_info(own, *device.queues.at(0));
        auto made = swapchain::Swapchain::create(device.device, std::move(own), info);
        return made ? fmt::format("{} records", made->images.size()) : fmt::format("{:?}", made.error());
    };
    struct Case {
        std::string_view command;
        std::function<std::string()> query;
    };
    const Case cases[] = {
        {"vkEnumerateDeviceExtensionProperties", [&] { return size(gpu.extensions_properties()); }},
        {"vkGetPhysicalDeviceSurfaceFormatsKHR", [&] { return size(surface.physical_device_surface_formats(gpu)); }},
        {"vkGetPhysicalDeviceSurfacePresentModesKHR",
         [&] { return size(surface.physical_device_surface_present_modes(gpu)); }},
        {"vkGetSwapchainImagesKHR", images},
    };
    for (const Case& c : cases) {
        const std::string clean = c.query();
        ASSERT_TRUE(clean.ends_with(" records") && !clean.starts_with("0 ")) << c.command << ": " << clean;
        const std::string injection = fmt::format("{}@2=VK_INCOMPLETE", c.command);
        clear_record();
        inject(injection);
        EXPECT_EQ(c.query(), clean) << injection;
        inject("");
        std::vector<std::string> results;
        for (const Call& call : recorded_calls_of(c.command)) results.push_back(call.result.value_or("-"));
        EXPECT_EQ(results, (std::vector<std::string>{"VK_SUCCESS", "VK_INCOMPLETE", "VK_SUCCESS", "VK_SUCCESS"}))
            << injection;
    }
}

// The loader answers its own listings without the layer; this loader entry
// fails their count calls (a null array) while `failure` is set, and counts
// the fill calls.
PFN_vkGetInstanceProcAddr real_gipa = nullptr;
PFN_vkEnumerateInstanceLayerProperties real_layers = nullptr;
PFN_vkEnumerateInstanceExtensionProperties real_extensions = nullptr;
VkResult failure = VK_SUCCESS;
int fill_calls = 0;

VKAPI_ATTR VkResult VKAPI_CALL failing_layers(std::uint32_t* count, VkLayerProperties* properties) {
    if (properties == nullptr && failure != VK_SUCCESS) return failure;
    if (properties != nullptr) ++fill_calls;
    return real_layers(count, properties);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_extensions(const char* layer, std::uint32_t* count,
                                                  VkExtensionProperties* properties) {
    if (properties == nullptr && failure != VK_SUCCESS) return failure;
    if (properties != nullptr) ++fill_calls;
    return real_extensions(layer, count, properties);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_version(std::uint32_t*) { return failure; }
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL failing_loader(VkInstance instance, const char* name) {
    if (std::strcmp(name, "vkEnumerateInstanceLayerProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&failing_layers);
    if (std::strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&failing_extensions);
    if (std::strcmp(name, "vkEnumerateInstanceVersion") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&failing_version);
    return real_gipa(instance, name);
}

TEST(LoaderListings, AFailedCountCallIsTheAnswer) {
    auto real = entry::Entry::create();
    ASSERT_TRUE(real.has_value());
    real_gipa = real->get_instance_proc_addr();
    real_layers = (*real)->vkEnumerateInstanceLayerProperties;
    real_extensions = (*real)->vkEnumerateInstanceExtensionProperties;
    const entry::Entry entry = entry::Entry::from_loader(nullptr, &failing_loader);
    for (const VkResult code : {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY}) {
        failure = code;
        fill_calls = 0;
        const std::string name = fmt::format("{}", code);
        EXPECT_EQ(outcome(entry.instance_layers()), name);
        EXPECT_EQ(outcome(entry.instance_extensions()), name);
        EXPECT_EQ(fill_calls, 0) << name;
    }
    failure = VK_ERROR_OUT_OF_HOST_MEMORY;
    EXPECT_EQ(outcome(entry.instance_version()), "ERROR_OUT_OF_HOST_MEMORY");
    failure = VK_SUCCESS;
    EXPECT_EQ(outcome(entry.instance_layers()), "ok");
    EXPECT_EQ(outcome(entry.instance_extensions()), "ok");
    EXPECT_GT(fill_calls, 0);
}

}  // namespace
}  // namespace brindok_core::test
