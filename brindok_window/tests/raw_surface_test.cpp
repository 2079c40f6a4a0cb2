/*
 * Checks that the from_raw functions turn native window handles into Vulkan surfaces, and that
 * they report or stop when they can't. The succeeding tests open a real window on a test X server
 * or a weston compositor, make a surface from its handles and ask the driver about it, so the
 * answers show whether the handles arrived. Other tests force the create call to fail through a
 * Vulkan layer, or leave the platform extension off the instance and expect the process to exit.
 * Surfaces are bare handles without an owner, so a test has to destroy its own while the instance
 * and window still live.
 */
#include "brindok_window/raw_surface.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brindok_window/tests/native_windows.hpp"
#include "brindok_window/tests/raw_instance.hpp"
#include "brindok_window/tests/xvfb_suite.hpp"
#include "tests/support/weston.hpp"
#include "tests/layer/client.hpp"

namespace brindok_window {
namespace {

using test::RawInstance;

// Aborts the whole test program when no instance can be made: RawInstance has no public default
// constructor, so there is nothing to return, and GoogleTest's ASSERT macros only work in
// functions that return void. ADD_FAILURE records the error text first.
RawInstance instance_with(ExtensionPair extensions) {
    auto instance = RawInstance::create({extensions[0], extensions[1]});
    if (!instance) {
        ADD_FAILURE() << instance.error();
        std::abort();
    }
    // The move is required: RawInstance can't be copied, and dereferencing the named result gives
    // an lvalue.
    return std::move(*instance);
}

TEST(RequiredExtensions, SurfaceFirstThenThePlatformsOwn) {
    struct Case {
        const char* platform;
        ExtensionPair extensions;
        std::string platform_extension;
    };
    const Case cases[] = {
        {"xlib", required_extensions_xlib(), "VK_KHR_xlib_surface"},
        {"xcb", required_extensions_xcb(), "VK_KHR_xcb_surface"},
        {"wayland", required_extensions_wayland(), "VK_KHR_wayland_surface"},
        {"win32", required_extensions_win32(), "VK_KHR_win32_surface"},
        {"macos", required_extensions_macos(), "VK_MVK_macos_surface"},
        {"ios", required_extensions_ios(), "VK_MVK_ios_surface"},
        {"android", required_extensions_android(), "VK_KHR_android_surface"},
    };
    for (const Case& c : cases) {
        // Converted to std::string so that the characters are compared; EXPECT_EQ on two C strings
        // would compare their addresses.
        EXPECT_EQ(std::string(c.extensions[0]), "VK_KHR_surface") << c.platform;
        EXPECT_EQ(std::string(c.extensions[1]), c.platform_extension) << c.platform;
    }
}

// The Xlib and XCB paths run against one X server for the whole suite.
class X11RawSurface : public test::XvfbSuite {};

TEST_F(X11RawSurface, XlibWindowGetsASurfaceOfItsOwnSize) {
    const RawInstance instance = instance_with(required_extensions_xlib());
    // Width and height differ, so a swapped pair would fail the extent checks below.
    auto window = test::XlibWindow::open(display(), 320, 200);
    ASSERT_TRUE(window) << window.error();

    // The last argument is the allocation callbacks; with null, Vulkan uses its own host
    // allocation.
    const RawSurfaceResult surface = from_raw_xlib(window->window(), window->display(),
                                                   instance.get_instance_proc_addr(),
                                                   instance.handle(), nullptr);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    ASSERT_NE(*surface, VK_NULL_HANDLE);
    EXPECT_TRUE(instance.presents_to(*surface));
    // The driver reads the size from the server, so the display and window
    // id both reached it.
    const auto extent = instance.current_extent(*surface);
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 320u);
    EXPECT_EQ(extent->height, 200u);
    // Destroyed by hand before the locals go. They are destroyed in reverse order, window first
    // and instance last, and Vulkan requires an instance's surfaces to be gone before the instance
    // is.
    instance.destroy_surface(*surface);
}

TEST_F(X11RawSurface, XcbWindowGetsASurfaceOfItsOwnSize) {
    const RawInstance instance = instance_with(required_extensions_xcb());
    auto window = test::XcbWindow::open(display(), 240, 160);
    ASSERT_TRUE(window) << window.error();

    // XCB reaches the server through a connection where Xlib uses a Display. Reading back 240 by
    // 160, a size no other test here uses, ties the surface to this window.
    const RawSurfaceResult surface = from_raw_xcb(window->window(), window->connection(),
                                                  instance.get_instance_proc_addr(),
                                                  instance.handle(), nullptr);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    ASSERT_NE(*surface, VK_NULL_HANDLE);
    EXPECT_TRUE(instance.presents_to(*surface));
    const auto extent = instance.current_extent(*surface);
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 240u);
    EXPECT_EQ(extent->height, 160u);
    instance.destroy_surface(*surface);
}

TEST_F(X11RawSurface, AllocationCallbacksReachTheCreateCall) {
    const RawInstance instance = instance_with(required_extensions_xlib());
    auto window = test::XlibWindow::open(display(), 64, 64);
    ASSERT_TRUE(window) << window.error();
    test::CountingAllocator allocator;
    // Kept in a named object because both the create and the destroy call take its address.
    const VkAllocationCallbacks callbacks = allocator.callbacks();

    const RawSurfaceResult surface = from_raw_xlib(window->window(), window->display(),
                                                   instance.get_instance_proc_addr(),
                                                   instance.handle(), &callbacks);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    // A count of zero would mean that the callbacks were dropped on the way to the create call.
    EXPECT_GT(allocator.allocations, 0);
    // Vulkan requires a surface created with callbacks to be destroyed with compatible ones. The
    // frees then go through the same counters, so two allocations, for example, must be matched by
    // two frees.
    instance.destroy_surface(*surface, &callbacks);
    EXPECT_EQ(allocator.frees, allocator.allocations);
}

// Whatever the create entry point answers other than VK_SUCCESS comes back
// as it is, without a surface. The test layer makes the driver's answer.
TEST_F(X11RawSurface, FailingCreateReturnsItsCodeUnchanged) {
    namespace layer = gorlet::test::layer;
    // Has to come before the instance is created, because the Vulkan loader settles an instance's
    // layers in vkCreateInstance.
    ASSERT_TRUE(layer::enable_in_process({}));
    const RawInstance instance = instance_with(required_extensions_xlib());
    auto window = test::XlibWindow::open(display(), 64, 64);
    ASSERT_TRUE(window) << window.error();

    // Each row holds one result twice: the name goes into the injection text, the code is what
    // must come back.
    struct Case {
        const char* name;
        VkResult code;
    };
    const Case cases[] = {
        {"VK_ERROR_NATIVE_WINDOW_IN_USE_KHR", VK_ERROR_NATIVE_WINDOW_IN_USE_KHR},
        {"VK_ERROR_OUT_OF_HOST_MEMORY", VK_ERROR_OUT_OF_HOST_MEMORY},
        {"VK_ERROR_OUT_OF_DEVICE_MEMORY", VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {"VK_NOT_READY", VK_NOT_READY},  // a success code, but not VK_SUCCESS
    };
    // One instance and one window serve all four cases, since a failed create leaves no surface to
    // destroy or to occupy the window.
    for (const Case& c : cases) {
        ASSERT_TRUE(layer::set_injections(fmt::format("vkCreateXlibSurfaceKHR@1={}", c.name)));
        const RawSurfaceResult surface = from_raw_xlib(window->window(), window->display(),
                                                       instance.get_instance_proc_addr(),
                                                       instance.handle(), nullptr);
        // Fatal, because the error may only be read from a result that holds no surface.
        ASSERT_FALSE(surface) << c.name;
        EXPECT_EQ(surface.error(), c.code) << c.name;
    }
    ASSERT_TRUE(layer::clear_injections());
}

// The entry point is looked up on every call: after a surface was made on an
// instance that has the extension, one without it still stops. The child is
// forked so that it shares the suite's X server instead of starting its own.
TEST_F(X11RawSurface, EveryCallLooksTheEntryPointUpForItsInstance) {
    testing::FLAGS_gtest_death_test_style = "fast";
    const RawInstance with_extension = instance_with(required_extensions_xlib());
    auto plain = RawInstance::create({"VK_KHR_surface"});
    ASSERT_TRUE(plain) << plain.error();
    auto window = test::XlibWindow::open(display(), 64, 64);
    ASSERT_TRUE(window) << window.error();

    // The block runs in the child. The first call must succeed, which proves that the entry point
    // was found once in this very process; the second must then exit by itself, since a block that
    // runs to its end fails the expectation. A function pointer cached from the first call would
    // let the second go on. The matcher compares the child's whole stderr, so further output would
    // fail it too.
    EXPECT_EXIT(
        {
            const auto surface = from_raw_xlib(window->window(), window->display(),
                                               with_extension.get_instance_proc_addr(),
                                               with_extension.handle(), nullptr);
            if (!surface) {
                // _Exit skips destructors and exit handlers, so the child leaves alone what it
                // inherited from the parent. Status 0 can't match EXIT_FAILURE.
                std::_Exit(0);  // fails the expectation below
            }
            with_extension.destroy_surface(*surface);
            (void)from_raw_xlib(window->window(), window->display(),
                                plain->get_instance_proc_addr(), plain->handle(), nullptr);
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        testing::Eq("Unable to load create_xlib_surface_khr\n"));
}

// Without its platform extension an instance has no create entry point; no
// native handle is touched before the stop, so none is needed here.
TEST(MissingEntryPoint, EveryPlatformStopsWithItsOwnMessage) {
    // In this style GoogleTest starts the test binary again for each death test and runs this test
    // from its top up to the expectation concerned, so the child builds its own instance and never
    // depends on state copied by a fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto instance = RawInstance::create({"VK_KHR_surface"});
    ASSERT_TRUE(instance) << instance.error();
    const PFN_vkGetInstanceProcAddr gipa = instance->get_instance_proc_addr();
    const VkInstance handle = instance->handle();

    // std::function gives the differing lambdas one type for the table. They capture by reference,
    // so the locals above must outlive it.
    struct Case {
        std::function<void()> create;
        std::string message;
    };
    const Case cases[] = {
        {[&] { (void)from_raw_xlib(0, nullptr, gipa, handle, nullptr); },
         "Unable to load create_xlib_surface_khr"},
        {[&] { (void)from_raw_xcb(0, nullptr, gipa, handle, nullptr); },
         "Unable to load create_xcb_surface_khr"},
        {[&] { (void)from_raw_wayland(nullptr, nullptr, gipa, handle, nullptr); },
         "Unable to load create_wayland_surface_khr"},
        {[&] { (void)from_raw_win32(nullptr, nullptr, gipa, handle, nullptr); },
         "Unable to load create_win32_surface_khr"},
        {[&] { (void)from_raw_macos(nullptr, nullptr, gipa, handle, nullptr); },
         "Unable to load create_mac_os_surface_mvk"},
        {[&] { (void)from_raw_ios(nullptr, nullptr, gipa, handle, nullptr); },
         "Unable to load create_ios_surface_mvk"},
        {[&] { (void)from_raw_android(nullptr, gipa, handle, nullptr); },
         "Unable to load create_android_surface_khr"},
    };
    for (const Case& c : cases) {
        // The call runs only in the child, so the loop goes on to the next platform after each
        // exit. The newline is added because the match covers the whole of stderr.
        EXPECT_EXIT(c.create(), testing::ExitedWithCode(EXIT_FAILURE), testing::Eq(c.message + "\n"))
            << c.message;
    }
}

// The order of the locals matters: the compositor is declared first and so is destroyed last,
// after the instance and the client connection that depend on it.
TEST(WaylandRawSurface, WaylandSurfaceGetsAPresentableSurface) {
    auto weston = gorlet::test::WestonServer::start();
    ASSERT_TRUE(weston) << weston.error();
    auto wayland = test::WaylandSurface::create(weston->socket_path());
    ASSERT_TRUE(wayland) << wayland.error();
    const RawInstance instance = instance_with(required_extensions_wayland());

    const RawSurfaceResult surface = from_raw_wayland(wayland->surface(), wayland->display(),
                                                      instance.get_instance_proc_addr(),
                                                      instance.handle(), nullptr);
    ASSERT_TRUE(surface) << "VkResult " << surface.error();
    ASSERT_NE(*surface, VK_NULL_HANDLE);
    // No extent is compared here as it is for X11: a Wayland surface has no size of its own until
    // a swapchain gives it one, and Vulkan reports a special value instead.
    EXPECT_TRUE(instance.presents_to(*surface));
    // The formats come from the compositor, reached through the display.
    EXPECT_THAT(instance.format_count(*surface), testing::Optional(testing::Gt(0u)));
    // Wayland reports protocol errors asynchronously, so a round trip is needed to see whether the
    // requests made so far were accepted.
    EXPECT_EQ(wayland->roundtrip_error(), 0);
    instance.destroy_surface(*surface);
}

}  // namespace
}  // namespace brindok_window
