/*
 * Runs the tests behind a Vulkan layer that records calls and injects results, and builds real
 * objects on top of it. A static initialiser registers a global environment, which enables the
 * layer with a log file before the first test, and a listener, which clears injections after each
 * test. The record helpers share that one log, so a test reads back what was called since the last
 * clear. The object helpers chain from entry to instance to physical device to device and turn a
 * failed result into an exception.
 */
#include "brindok_core/tests/core_fixture.hpp"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace brindok_core::test {

namespace layer = gorlet::test::layer;

namespace {

// The process id keeps test processes that run at the same time out of each other's log. The
// static fixes the path at the first call.
std::filesystem::path& log_path() {
    static std::filesystem::path path = std::filesystem::temp_directory_path() /
                                        fmt::format("brindok_core_test_{}.log", ::getpid());
    return path;
}

// The loader reads the layer settings at each vkCreateInstance, so the layer
// is enabled before any test makes an entry or an instance.
class LayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::filesystem::remove(log_path());
        // A fatal failure here makes GoogleTest skip the tests, so none runs without the layer.
        const auto enabled = layer::enable_in_process({.log = log_path()});
        ASSERT_TRUE(enabled.has_value()) << enabled.error();
    }
    void TearDown() override { std::filesystem::remove(log_path()); }
};

// Injections end with the test that set them.
class ClearInjections : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { (void)layer::clear_injections(); }
};

// Initialised before main calls RUN_ALL_TESTS, by which time both must be registered. GoogleTest
// takes ownership of the two objects, hence no delete.
[[maybe_unused]] const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new LayerEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClearInjections);
    return true;
}();

}  // namespace

void clear_record() {
    const auto cleared = layer::clear_calls(log_path());
    if (!cleared) throw std::runtime_error(cleared.error());
}

std::vector<Call> recorded_calls() {
    auto calls = layer::read_calls(log_path());
    if (!calls) throw std::runtime_error(calls.error());
    return std::move(*calls);
}

std::vector<Call> recorded_calls_of(std::string_view command) {
    std::vector<Call> found;
    // The returned vector lives until the loop ends and nobody else sees it, so matching calls can
    // be moved out.
    for (Call& call : recorded_calls()) {
        if (call.command == command) found.push_back(std::move(call));
    }
    return found;
}

void inject(std::string_view setting) {
    const auto set = layer::set_injections(setting);
    if (!set) throw std::runtime_error(set.error());
}

entry::Entry make_entry() {
    auto entry = entry::Entry::create();
    if (!entry) throw std::runtime_error(fmt::format("no Vulkan loader: {}", entry.error()));
    return std::move(*entry);
}

util::Shared<instance::Instance> make_instance(std::span<const char* const> extensions,
                                               instance::debug::DebugCallback debug_callback,
                                               util::fmt::VkVersion api_version,
                                               std::span<const char* const> layers) {
    const instance::ApplicationInfo info{
        .application_name = "brindok_core test",
        .engine_name = "brindok_core test",
        .application_version = util::fmt::VkVersion::create(0, 1, 0),
        .engine_version = util::fmt::VkVersion::create(0, 1, 0),
        .api_version = api_version,
    };
    // Instance::create takes the layers before the extensions, the reverse of this function's
    // parameters. Both are spans of the same type, so a swap would still compile.
    auto instance = instance::Instance::create(make_entry(), info, layers, extensions,
                                               memory::host::HostMemoryAllocator::Unspecified(),
                                               debug_callback);
    if (!instance) throw std::runtime_error(fmt::format("no instance: {:?}", instance.error()));
    return std::move(*instance);
}

physical_device::PhysicalDevice first_physical_device(const util::Shared<instance::Instance>& instance) {
    auto devices = instance::Instance::physical_devices(instance);
    if (!devices) throw std::runtime_error(fmt::format("no device list: {:?}", devices.error()));
    // A successful query may still list no device, and front() on an empty list is undefined.
    if (devices->empty()) throw std::runtime_error("no Vulkan device (lavapipe) found");
    return devices->front();
}

device::DeviceData make_device(std::uint32_t queue_count, const physical_device::features::DeviceFeatures& features) {
    // The length of the priority list sets the number of queues: a queue_count of 2 gives {1.0,
    // 1.0}.
    const device::QueueCreateInfo request{
        .queue_family_index = 0,
        .queue_priorities = std::vector<float>(queue_count, 1.0f),
    };
    auto data = device::Device::create(first_physical_device(make_instance()),
                                       std::span(&request, 1), {}, features,
                                       memory::host::HostMemoryAllocator::Unspecified());
    if (!data) throw std::runtime_error(fmt::format("no device: {:?}", data.error()));
    return std::move(*data);
}

}  // namespace brindok_core::test
