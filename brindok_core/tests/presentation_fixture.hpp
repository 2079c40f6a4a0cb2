// What the presentation tests share: a private X server, a window of the
// window shell on it, an instance with that window's surface extensions, its
// first physical device, and helpers for the surface, a device that can
// present, and a swapchain. A missing X server or device fails the test.
#pragma once

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "brindok_core/device/device.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_core/physical_device/physical_device.hpp"
#include "brindok_core/queue/queue.hpp"
#include "brindok_core/surface/surface.hpp"
#include "brindok_core/swapchain/image.hpp"
#include "brindok_core/swapchain/swapchain.hpp"
#include "platform/window/window.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace brindok_core::test {

inline constexpr std::uint32_t WINDOW_WIDTH = 160;
inline constexpr std::uint32_t WINDOW_HEIGHT = 120;
inline constexpr const char* WINDOW_TITLE = "brindok_core presentation test";

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Death tests of this fixture fork: a child started afresh would start
    // an X server of its own, which outlives the child's stop and keeps
    // GoogleTest waiting for the child's output to end.
    static void use_forked_death_tests() { GTEST_FLAG_SET(death_test_style, "fast"); }

    // The window's surface, made by the surface bridge from this instance.
    surface::Surface make_surface() const;
    // A device with VK_KHR_swapchain and one queue of family 0.
    device::DeviceData make_device() const;
    // The swapchain settings for `surface`: its current extent and first
    // format, FIFO, opaque, colour attachment and transfer destination use,
    // exclusive to `queue`'s family.
    swapchain::SwapchainCreateInfo swapchain_info(const surface::Surface& surface,
                                                  const queue::Queue& queue) const;
    // A swapchain of the window's surface on `device`.
    swapchain::SwapchainData make_swapchain(const device::DeviceData& device) const;

    const util::Shared<instance::Instance>& instance() const { return *instance_; }
    const physical_device::PhysicalDevice& physical_device() const { return *physical_device_; }
    const platform::window::Window& window() const { return *window_; }
    // The window's pixels as the X server shows them.
    gorlet::test::RgbImage capture_window() const;

private:
    // Declared in the order of set-up, so that they go in reverse.
    std::optional<gorlet::test::XvfbServer> xvfb_;
    std::optional<platform::window::Window> window_;
    std::optional<util::Shared<instance::Instance>> instance_;
    std::optional<physical_device::PhysicalDevice> physical_device_;
};

}  // namespace brindok_core::test
