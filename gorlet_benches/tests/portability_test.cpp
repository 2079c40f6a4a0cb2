// The macOS start-up choice of instance and device extensions, over given
// lists, and the choice taken by a real instance and device on lavapipe.
#include "gorlet_benches/src/portability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "brindok_core/entry/entry.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/physical_device.hpp"

namespace gorlet_benches::portability {
namespace {

// Copies the names into strings, because comparing const char* would compare addresses and not
// text.
std::vector<std::string> strings(const std::vector<const char*>& names) { return {names.begin(), names.end()}; }

// Enumeration extension and instance flag belong together: Vulkan allows the flag only when the
// extension is enabled. The cases therefore check both, and without the exact name on offer the
// window's extensions come back unchanged with flags 0.
TEST(Portability, InstanceAsksForPortabilityDriversOnlyWhenTheLoaderOffersIt) {
    const std::vector<const char*> window{"VK_KHR_surface", "VK_MVK_macos_surface"};
    struct Case {
        // What the loader reports. The window's own extensions are expected in the result even
        // when this list is empty, so the choice does not filter them.
        std::vector<std::string_view> offered;
        std::vector<std::string> extensions;
        VkInstanceCreateFlags flags;
    };
    for (const Case& c : {
             // The added name goes after the window's extensions, which keep their order.
             Case{{"VK_KHR_surface", "VK_MVK_macos_surface", "VK_KHR_portability_enumeration"},
                  {"VK_KHR_surface", "VK_MVK_macos_surface", "VK_KHR_portability_enumeration"},
                  VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR},
             // An older loader lists every driver unasked.
             Case{{"VK_KHR_surface", "VK_MVK_macos_surface"}, {"VK_KHR_surface", "VK_MVK_macos_surface"}, 0},
             Case{{}, {"VK_KHR_surface", "VK_MVK_macos_surface"}, 0},
             // A name that only starts like the extension is another one.
             Case{{"VK_KHR_portability_enumeration2"}, {"VK_KHR_surface", "VK_MVK_macos_surface"}, 0},
         }) {
        const InstanceChoice choice = instance_choice(window, c.offered);
        EXPECT_EQ(strings(choice.extensions), c.extensions);
        EXPECT_EQ(choice.flags, c.flags);
    }
    // Named already: not twice.
    const std::vector<const char*> named{"VK_KHR_surface", "VK_KHR_portability_enumeration"};
    // The extension is both requested and offered here, so appending without looking would list it
    // twice.
    const std::vector<std::string_view> offered{"VK_KHR_portability_enumeration"};
    EXPECT_EQ(strings(instance_choice(named, offered).extensions),
              (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_portability_enumeration"}));
}

// Vulkan requires a device that offers the portability subset to have it enabled. The required
// extensions come first whatever the order of the offer, as the second case shows, and they stay
// in the list when the device offers nothing.
TEST(Portability, DeviceEnablesThePortabilitySubsetItOffers) {
    const std::vector<const char*> required{"VK_KHR_swapchain"};
    struct Case {
        std::vector<std::string_view> offered;
        std::vector<std::string> extensions;
    };
    for (const Case& c : {
             Case{{"VK_KHR_swapchain", "VK_KHR_portability_subset"}, {"VK_KHR_swapchain", "VK_KHR_portability_subset"}},
             Case{{"VK_KHR_portability_subset", "VK_KHR_swapchain"}, {"VK_KHR_swapchain", "VK_KHR_portability_subset"}},
             Case{{"VK_KHR_swapchain"}, {"VK_KHR_swapchain"}},
             Case{{}, {"VK_KHR_swapchain"}},
         }) {
        EXPECT_EQ(strings(device_extensions(required, c.offered)), c.extensions);
    }
}

TEST(Portability, TheLoadersChoiceCreatesAnInstanceThatListsTheDevice) {
    // The loader here offers the enumeration extension, so the choice
    // carries the flag; an instance made with both still finds lavapipe.
    auto entry = brindok_core::entry::Entry::create();
    ASSERT_TRUE(entry) << entry.error().message;
    const auto offered = entry->instance_extensions();
    ASSERT_TRUE(offered);
    // Holds views of the names, so the list in offered has to outlive every use of this one.
    std::vector<std::string_view> names;
    for (const auto& extension : *offered) {
        // Entries that could not be read are skipped; the test needs only the names that were.
        if (extension) names.push_back(extension->extension_name.text());
    }
    // No window extensions are passed, so the instance needs no surface and the test no display.
    const InstanceChoice choice = instance_choice({}, names);
    // An assertion, because without the flag the rest would not exercise the portability path at
    // all.
    ASSERT_EQ(choice.flags, VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR);
    const brindok_core::instance::ApplicationInfo info{
        .application_name = "portability",
        .engine_name = "portability",
        .application_version = brindok_core::util::fmt::VkVersion::create(0, 1, 0),
        .engine_version = brindok_core::util::fmt::VkVersion::create(0, 1, 0),
        .api_version = brindok_core::util::fmt::VkVersion::create(1, 2, 0),
    };
    // The entry is moved into the instance and must not be used after this; its extensions were
    // read above for that reason. Extensions and flags come from the same choice, so that the pair
    // is tested as it would be used.
    auto instance = brindok_core::instance::Instance::create(
        std::move(*entry), info, {}, choice.extensions, brindok_core::memory::host::HostMemoryAllocator::Unspecified(),
        brindok_core::instance::debug::DebugCallback::None(), choice.flags);
    ASSERT_TRUE(instance) << fmt::format("{:?}", instance.error());
    const auto devices = brindok_core::instance::Instance::physical_devices(*instance);
    ASSERT_TRUE(devices);
    // The flag adds portability drivers to the list and must not hide the ordinary ones.
    EXPECT_FALSE(devices->empty());
}

}  // namespace
}  // namespace gorlet_benches::portability
