// `brindok` names a failed Vulkan call's result as `skarv` does: results of
// count queries and codes the registry lists for a command come back from the
// library as themselves, so the stop message ends in the injected code.
// Both programs run each injection.
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "src/bin/tests/program_test_helpers.hpp"
#include "tests/layer/client.hpp"
#include "tests/support/program_run.hpp"

namespace {

using namespace gorlet::test;

class BrindokFailuresTest : public ProgramRunTest {
protected:
    BrindokFailuresTest() : ProgramRunTest(BRINDOK) {}

    ProgramRun run_skarv(std::vector<EnvVar> env) const {
        ProgramRun run = gorlet::test::run_until_stop(SKARV, xvfb, std::move(env));
        for (const std::string& problem : run.problems) ADD_FAILURE() << "skarv: " << problem;
        return run;
    }
};

struct SameFailureCase {
    std::string_view inject;
    std::string_view brindok;  // the last line each program writes
    std::string_view skarv;
};

TEST_F(BrindokFailuresTest, StopsNamingTheResultAsTheRawProgramDoes) {
    const SameFailureCase cases[] = {
        // The count calls of the listings.
        {"vkEnumeratePhysicalDevices@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not enumerate physical devices: ERROR_OUT_OF_HOST_MEMORY",
         "Could not enumerate physical devices: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkGetPhysicalDeviceSurfaceFormatsKHR@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not query surface formats: ERROR_OUT_OF_HOST_MEMORY",
         "Could not query surface formats: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkGetSwapchainImagesKHR@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create swapchain: ERROR_OUT_OF_HOST_MEMORY",
         "Could not get swapchain images: ERROR_OUT_OF_HOST_MEMORY"},
        // A code the registry lists for the command, in the frame loop.
        {"vkWaitForFences@4=VK_ERROR_DEVICE_LOST", "Could not wait for fence: ERROR_DEVICE_LOST",
         "Could not wait for fence: ERROR_DEVICE_LOST"},
    };
    for (const SameFailureCase& c : cases) {
        const auto env = layer::environment({.inject = std::string(c.inject)});
        const ProgramRun brindok = run_until_stop(env);
        EXPECT_EQ(brindok.status.code, 1) << c.inject << "\n" << describe(brindok);
        EXPECT_EQ(last_line(brindok.err), c.brindok) << c.inject << "\n" << describe(brindok);
        const ProgramRun skarv = run_skarv(env);
        EXPECT_EQ(skarv.status.code, 1) << c.inject << "\n" << describe(skarv);
        EXPECT_EQ(last_line(skarv.err), c.skarv) << c.inject << "\n" << describe(skarv);
    }
}

// The device waits for idle once more when the shutdown releases it. A lost
// device there is not hidden: the shutdown goes on, the frames and the
// summary are printed, the failure is on standard error, and the status is
// non-zero.
TEST_F(BrindokFailuresTest, AFailedWaitInTheDevicesDestructionIsReported) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close(
        {.env = layer::environment({.log = log, .inject = "vkDeviceWaitIdle@2=VK_ERROR_DEVICE_LOST"}),
         .open_for = std::chrono::milliseconds(300)});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(run.err, fmt::format("{}Could not wait for device before destroying it: ERROR_DEVICE_LOST\n",
                                   LOGGER_LINE))
        << describe(run);
    const auto output = parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(run);
    EXPECT_EQ(output->record_count(), output->iterations);
    const auto calls = read_record(log);
    EXPECT_EQ(layer::count_calls(calls, {"vkDeviceWaitIdle"}), 2u);
    EXPECT_EQ(layer::count_calls(calls, {"vkDestroyDevice"}), 1u) << "the device still goes";
}

}  // namespace
