/*
 * Checks the bridge from the application's own window type to Vulkan surfaces, using a real 400 by
 * 250 window on an X server. The fixture starts the server, points DISPLAY at it and opens the
 * window before each test body runs. The tests then follow the bridge in steps: the native handle,
 * the extensions chosen for it, and finally a surface whose size the driver reads back.
 */
#include "brindok_window/shell.hpp"

#include <cstdlib>
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "brindok_window/native_handle.hpp"
#include "brindok_window/tests/raw_instance.hpp"
#include "platform/window/window.hpp"
#include "tests/support/xvfb.hpp"

namespace brindok_window {
namespace {

using test::RawInstance;

class ShellSurface : public testing::Test {
protected:
    // DISPLAY is set first because the open call is given no display name; the 1 replaces a value
    // that is already there. A failed ASSERT here keeps the test body from running, so the tests
    // can dereference window_ unchecked.
    void SetUp() override {
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
        auto window = platform::window::Window::open("Gorlet - surface bridge test", 400, 250);
        ASSERT_TRUE(window) << window.error().message;
        window_.emplace(std::move(*window));
    }

    // Declared before window_ so that the server is up before SetUp and outlives the window, as
    // members are destroyed in reverse order.
    gorlet::test::XvfbServer xvfb_ = gorlet::test::XvfbServer::start();
    std::optional<platform::window::Window> window_;
};

TEST_F(ShellSurface, HandsOnTheShellsOwnXlibHandle) {
    const platform::window::NativeHandle shell_handle = window_->native_handle();
    const NativeHandle handle = shell::window_handle(*window_);
    // The two XlibHandle types are distinct, one from each namespace. Both checks are fatal
    // because std::get throws on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<platform::window::XlibHandle>(shell_handle));
    ASSERT_TRUE(std::holds_alternative<XlibHandle>(handle));
    EXPECT_EQ(std::get<XlibHandle>(handle).window, std::get<platform::window::XlibHandle>(shell_handle).window);
    // Equal pointers mean that the same connection is handed on, not a second one to the same
    // server.
    EXPECT_EQ(std::get<XlibHandle>(handle).display, std::get<platform::window::XlibHandle>(shell_handle).display);
}

TEST_F(ShellSurface, NeedsTheExtensionsOfItsNativeHandle) {
    const ExtensionPair extensions = shell::required_extensions(*window_);
    const ExtensionPair of_handle = native_handle::required_extensions(shell::window_handle(*window_));
    EXPECT_STREQ(extensions[0], "VK_KHR_surface");
    EXPECT_STREQ(extensions[1], of_handle[1]);
}

TEST_F(ShellSurface, GetsASurfaceOfTheWindowsSize) {
    const ExtensionPair extensions = shell::required_extensions(*window_);
    auto instance = RawInstance::create({extensions[0], extensions[1]});
    ASSERT_TRUE(instance) << instance.error();

    const RawSurfaceResult surface = shell::create_surface_raw(
        *window_, instance->get_instance_proc_addr(), instance->handle(), nullptr);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    EXPECT_TRUE(instance->presents_to(*surface));
    const auto extent = instance->current_extent(*surface);
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 400u);
    EXPECT_EQ(extent->height, 250u);
    // The surface has to go before the local instance does; the fixture's window outlives both.
    instance->destroy_surface(*surface);
}

}  // namespace
}  // namespace brindok_window
