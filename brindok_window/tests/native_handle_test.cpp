/*
 * Exercises the native-handle layer on plain Vulkan, with no wrapper instance. The choice of
 * extensions and the refusal of other systems' kinds are checked with empty handles; the surface
 * tests use real windows on an X server or Weston. Those follow one path: open the window, ask for
 * the extensions of its handle, create an instance with them, create the surface, query it through
 * the driver, and destroy it before the instance goes.
 */
#include "brindok_window/native_handle.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brindok_window/tests/native_windows.hpp"
#include "brindok_window/tests/raw_instance.hpp"
#include "brindok_window/tests/xvfb_suite.hpp"
#include "tests/support/weston.hpp"

namespace brindok_window {
namespace {

namespace window = brindok_window;  // the native handle kinds
using test::RawInstance;

// Enables just the two extensions the layer names for this kind. With no instance to return on
// failure, it reports the reason and aborts the whole test process.
RawInstance instance_for(const window::NativeHandle& handle) {
    const ExtensionPair extensions = native_handle::required_extensions(handle);
    auto instance = RawInstance::create({extensions[0], extensions[1]});
    if (!instance) {
        ADD_FAILURE() << instance.error();
        std::abort();
    }
    return std::move(*instance);
}

TEST(NativeHandleExtensions, LinuxKindsGetTheirPlatformsPair) {
    struct Case {
        const char* kind;
        window::NativeHandle handle;
        ExtensionPair expected;
    };
    const Case cases[] = {
        {"xlib", window::XlibHandle{}, required_extensions_xlib()},
        {"xcb", window::XcbHandle{}, required_extensions_xcb()},
        {"wayland", window::WaylandHandle{}, required_extensions_wayland()},
    };
    for (const Case& c : cases) {
        const ExtensionPair extensions = native_handle::required_extensions(c.handle);
        // Compared as text, since equal names need not share an address; the order within the pair
        // counts too.
        EXPECT_STREQ(extensions[0], c.expected[0]) << c.kind;
        EXPECT_STREQ(extensions[1], c.expected[1]) << c.kind;
    }
}

// Other systems' handles stop before any Vulkan call: the entry is null, so
// reaching Vulkan would crash instead of stopping with the message.
TEST(NativeHandleDispatch, OtherSystemsKindsAreNotImplementedOnLinux) {
    // In this style the child starts the test binary afresh instead of carrying on from a bare
    // fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string message = "not implemented: Not implemented for this platform\n";
    struct Case {
        const char* kind;
        window::NativeHandle handle;
    };
    const Case cases[] = {
        {"win32", window::Win32Handle{}},
        {"macos", window::MacosHandle{}},
    };
    for (const Case& c : cases) {
        // `Eq` compares the child's whole error output, newline included, so one extra line from
        // elsewhere fails the case.
        EXPECT_EXIT((void)native_handle::required_extensions(c.handle),
                    testing::ExitedWithCode(EXIT_FAILURE), testing::Eq(message))
            << c.kind;
        EXPECT_EXIT(
            (void)native_handle::create_surface_raw(c.handle, nullptr, VK_NULL_HANDLE, nullptr),
            testing::ExitedWithCode(EXIT_FAILURE), testing::Eq(message))
            << c.kind;
    }
}

class X11NativeHandle : public test::XvfbSuite {};

// The window's size coming back from the driver shows that each handle field
// went to its place.
TEST_F(X11NativeHandle, XlibAndXcbHandlesGetSurfacesOfTheirWindows) {
    // All four lengths differ, so swapped sides or a mix-up of the two windows would show in the
    // extent. Both windows outlive the surfaces made on them below.
    auto xlib = test::XlibWindow::open(display(), 300, 170);
    ASSERT_TRUE(xlib) << xlib.error();
    auto xcb = test::XcbWindow::open(display(), 210, 130);
    ASSERT_TRUE(xcb) << xcb.error();
    struct Case {
        const char* kind;
        window::NativeHandle handle;
        VkExtent2D extent;
    };
    const Case cases[] = {
        {"xlib", window::XlibHandle{.window = xlib->window(), .display = xlib->display()}, {300, 170}},
        {"xcb", window::XcbHandle{.window = xcb->window(), .connection = xcb->connection()}, {210, 130}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, as the Xlib and XCB handles need different extensions.
        const RawInstance instance = instance_for(c.handle);
        const RawSurfaceResult surface = native_handle::create_surface_raw(
            c.handle, instance.get_instance_proc_addr(), instance.handle(), nullptr);
        ASSERT_TRUE(surface) << c.kind << ": VkResult " << surface.error();
        EXPECT_TRUE(instance.presents_to(*surface)) << c.kind;
        const auto extent = instance.current_extent(*surface);
        ASSERT_TRUE(extent) << c.kind;
        EXPECT_EQ(extent->width, c.extent.width) << c.kind;
        EXPECT_EQ(extent->height, c.extent.height) << c.kind;
        // A surface has to go before its instance, which ends with this iteration.
        instance.destroy_surface(*surface);
    }
}

TEST(WaylandNativeHandle, WaylandHandleGetsASurfaceOnTheCompositor) {
    // Server, client surface and instance are declared in order of dependence, so they are
    // destroyed in the reverse order.
    auto weston = gorlet::test::WestonServer::start();
    ASSERT_TRUE(weston) << weston.error();
    auto wayland = test::WaylandSurface::create(weston->socket_path());
    ASSERT_TRUE(wayland) << wayland.error();
    const window::NativeHandle handle =
        window::WaylandHandle{.surface = wayland->surface(), .display = wayland->display()};
    const RawInstance instance = instance_for(handle);

    const RawSurfaceResult surface = native_handle::create_surface_raw(
        handle, instance.get_instance_proc_addr(), instance.handle(), nullptr);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    EXPECT_TRUE(instance.presents_to(*surface));
    // A Wayland surface has no size of its own to compare, so the driver's format list is checked
    // instead of the extent.
    EXPECT_THAT(instance.format_count(*surface), testing::Optional(testing::Gt(0u)));
    // A protocol error arrives asynchronously, so the round trip has to come before the error is
    // read.
    EXPECT_EQ(wayland->roundtrip_error(), 0);
    instance.destroy_surface(*surface);
}

}  // namespace
}  // namespace brindok_window
