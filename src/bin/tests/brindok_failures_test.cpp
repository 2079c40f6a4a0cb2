// `brindok` names a failed Vulkan call's result as `skarv` does: results of
// count queries and codes the registry lists for a command come back from the
// library as themselves, so the stop message ends in the injected code.
// Both programs run each injection.
#include <string>
#include <string_view>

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

}  // namespace
