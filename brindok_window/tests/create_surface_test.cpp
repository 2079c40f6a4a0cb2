/*
 * Checks wrapper surfaces from creation to destruction on an X server, with a test layer recording
 * and altering the Vulkan calls. The suite starts the server and enables the layer once; each test
 * then opens its own window and makes an instance with the extensions that window needs. The tests
 * compare the instance's owner counts, the text of injected errors and the destroy calls in the
 * layer's log. The tests of one process share that log, so it is cleared just before a step whose
 * calls are counted.
 */
#include "brindok_window/create_surface.hpp"

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brindok_core/entry/entry.hpp"
#include "brindok_core/instance/instance.hpp"
#include "brindok_window/shell.hpp"
#include "brindok_window/tests/xvfb_suite.hpp"
#include "platform/window/window.hpp"
#include "tests/layer/client.hpp"

namespace brindok_window {
namespace {

namespace core = brindok_core;
namespace layer = gorlet::test::layer;
using layer::handle_value;
using layer::Match;

// Unequal, so that a swap of width and height would show in the extent check.
constexpr std::uint32_t WIDTH = 200;
constexpr std::uint32_t HEIGHT = 150;

// Gives results as text, so that a mismatch prints the error by name, such as
// ERROR_OUT_OF_HOST_MEMORY, without the VK_ prefix.
std::string outcome(const SurfaceResult& result) {
    return result ? std::string("ok") : fmt::format("{:?}", result.error());
}

// A shell window on the suite's X server, and an instance with its surface
// extensions, both behind the test layer.
class CreateSurface : public test::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        XvfbSuite::SetUpTestSuite();
        std::filesystem::remove(log_path());
        // The layer has to be enabled before a test creates its instance. A failure is kept as
        // text, and `SetUp` then fails each test with it.
        if (const auto enabled = layer::enable_in_process({.log = log_path()}); !enabled) {
            layer_error_ = enabled.error();
        }
    }
    static void TearDownTestSuite() {
        std::filesystem::remove(log_path());
        XvfbSuite::TearDownTestSuite();
    }

    void SetUp() override {
        XvfbSuite::SetUp();
        // A fatal failure in the base `SetUp` only returns from that function, so it has to be
        // checked before going on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(layer_error_.empty()) << layer_error_;
        ::setenv("DISPLAY", display().c_str(), 1);
        // `open` is given no display name; DISPLAY, set just above, leads it to the suite's
        // server.
        auto window = platform::window::Window::open("Gorlet - wrapper surface test", WIDTH, HEIGHT);
        ASSERT_TRUE(window) << window.error().message;
        window_.emplace(std::move(*window));
        instance_.emplace(make_instance());
    }
    void TearDown() override { (void)layer::clear_injections(); }

    // Needs `window_` already open, since the window decides the extensions. It throws because the
    // ASSERT macros need a void function.
    core::util::Shared<core::instance::Instance> make_instance() const {
        auto entry = core::entry::Entry::create();
        if (!entry) throw std::runtime_error(fmt::format("no loader: {}", entry.error()));
        const ExtensionPair extensions = shell::required_extensions(*window_);
        const core::instance::ApplicationInfo info{
            .application_name = "surface bridge test",
            .engine_name = "surface bridge test",
            .application_version = core::util::fmt::VkVersion::create(0, 1, 0),
            .engine_version = core::util::fmt::VkVersion::create(0, 1, 0),
            .api_version = core::util::fmt::VkVersion::create(1, 2, 0),
        };
        auto instance = core::instance::Instance::create(std::move(*entry), info, {}, extensions, {});
        if (!instance) throw std::runtime_error(fmt::format("no instance: {:?}", instance.error()));
        return std::move(*instance);
    }

    // The process id keeps the logs of parallel runs apart.
    static std::filesystem::path log_path() {
        return std::filesystem::temp_directory_path() /
               fmt::format("brindok_window_create_surface_test_{}.log", ::getpid());
    }
    static std::vector<layer::Call> recorded_calls() {
        auto calls = layer::read_calls(log_path());
        if (!calls) throw std::runtime_error(calls.error());
        return std::move(*calls);
    }
    static void clear_record() { ASSERT_TRUE(layer::clear_calls(log_path())); }

    static inline std::string layer_error_;
    // Declared before `instance_`, so that the instance is destroyed first and the window after
    // it.
    std::optional<platform::window::Window> window_;
    std::optional<core::util::Shared<core::instance::Instance>> instance_;
};

TEST_F(CreateSurface, BothLayersGiveASurfaceThatHoldsOneMoreInstanceOwner) {
    const auto& instance = *instance_;
    struct Case {
        const char* layer;
        std::function<SurfaceResult()> create;
    };
    const Case cases[] = {
        {"shell", [&] { return shell::create_surface(instance, *window_); }},
        {"native handle", [&] { return native_handle::create_surface(instance, shell::window_handle(*window_)); }},
    };
    for (const Case& c : cases) {
        std::optional<core::surface::Surface> surface;
        {
            // The block ends the moved-from result before the owners are counted: two are
            // expected, the fixture's and the surface's.
            auto made = c.create();
            ASSERT_TRUE(made) << c.layer << ": " << outcome(made);
            surface.emplace(std::move(*made));
        }
        EXPECT_EQ(instance.use_count(), 2u) << c.layer;
        EXPECT_TRUE(core::util::Shared<core::instance::Instance>::ptr_eq(surface->instance(), instance));

        // The driver sees the window behind the surface.
        auto devices = core::instance::Instance::physical_devices(instance);
        ASSERT_TRUE(devices && !devices->empty());
        const auto capabilities = surface->physical_device_surface_capabilities(devices->front());
        ASSERT_TRUE(capabilities) << c.layer;
        EXPECT_EQ(capabilities->currentExtent.width, WIDTH) << c.layer;
        EXPECT_EQ(capabilities->currentExtent.height, HEIGHT) << c.layer;
        // Dropped so that no device can hold an instance owner when the count is expected to be 1
        // again.
        devices->clear();

        // Read while the surface lives, to find its destroy call in the log afterwards.
        const VkSurfaceKHR handle = surface->handle();
        clear_record();
        surface.reset();
        EXPECT_EQ(instance.use_count(), 1u) << c.layer;
        EXPECT_EQ(layer::count_calls(recorded_calls(),
                                     Match{"vkDestroySurfaceKHR", {{"surface", handle_value(handle)}}}),
                  1u)
            << c.layer;
    }
}

TEST_F(CreateSurface, AFailedCreateReturnsItsErrorAndReleasesTheInstance) {
    const std::pair<const char*, std::string> cases[] = {
        {"VK_ERROR_NATIVE_WINDOW_IN_USE_KHR", "ERROR_NATIVE_WINDOW_IN_USE_KHR"},
        {"VK_ERROR_OUT_OF_HOST_MEMORY", "ERROR_OUT_OF_HOST_MEMORY"},
        {"VK_ERROR_OUT_OF_DEVICE_MEMORY", "ERROR_OUT_OF_DEVICE_MEMORY"},
    };
    for (const auto& [code, error] : cases) {
        // The injection names the Xlib call, so the test depends on the shell window having an
        // Xlib handle.
        ASSERT_TRUE(layer::set_injections(fmt::format("vkCreateXlibSurfaceKHR@1={}", code)));
        EXPECT_EQ(outcome(shell::create_surface(*instance_, *window_)), error) << code;
        // Only the test's own owner is left.
        EXPECT_EQ(instance_->use_count(), 1u) << code;
    }

    // Given the last owner, a failure destroys the instance.
    const VkInstance handle = (*instance_)->handle();
    clear_record();
    ASSERT_TRUE(layer::set_injections("vkCreateXlibSurfaceKHR@1=VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"));
    auto last_owner = std::move(*instance_);
    instance_.reset();
    // The owner passed by value is gone by the end of this statement, so the destroy call can be
    // looked up in the log right after it.
    EXPECT_EQ(outcome(shell::create_surface(std::move(last_owner), *window_)),
              "ERROR_NATIVE_WINDOW_IN_USE_KHR");
    EXPECT_EQ(layer::count_calls(recorded_calls(),
                                 Match{"vkDestroyInstance", {{"instance", handle_value(handle)}}}),
              1u);
}

TEST_F(CreateSurface, AnUnlistedResultStops) {
    // Forked, so that the child shares the suite's X server; it stops before
    // anything reaches the server.
    GTEST_FLAG_SET(death_test_style, "fast");
    // If the injection cannot be set, the child exits with 0, which fails the expected
    // EXIT_FAILURE.
    EXPECT_EXIT(
        {
            if (!layer::set_injections("vkCreateXlibSurfaceKHR@1=VK_NOT_READY")) std::_Exit(0);
            (void)shell::create_surface(*instance_, *window_);
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        "internal error: entered unreachable code: Cannot create SurfaceError from A fence or query "
        "has not yet completed");
}

}  // namespace
}  // namespace brindok_window
