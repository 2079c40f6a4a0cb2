// End-to-end runs of the Vulkan-Hpp benchmark `vkhpp` on lavapipe under a
// private Xvfb: that it draws the baseline's picture and prints its timings,
// that it makes the baseline's Vulkan calls with the baseline's arguments
// (start-up and frames, read from both programs' test-layer records), that
// it runs clean under the validation layer, what its frame loop allocates,
// the order it releases its objects in, and how it stops on failures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/bin/tests/program_test_helpers.hpp"
#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/program_run.hpp"

namespace {

using namespace std::chrono_literals;
using namespace gorlet::test;

class VkhppTest : public ProgramRunTest {
protected:
    VkhppTest() : ProgramRunTest(VKHPP) {}
};

// A record line with every handle replaced by its order of first
// appearance ("H0", "H1", ...), so the records of two processes compare.
// Handles are the hexadecimal values of the layer's record that are too
// large to be flags.
class HandleNames {
public:
    std::string line(const layer::Call& call) {
        std::string text(call.command);
        for (const layer::Field& field : call.arguments) text += fmt::format(" {}={}", field.key, values(field.value));
        if (call.result) text += " -> " + *call.result;
        for (const layer::Field& field : call.outputs) text += fmt::format(" {}={}", field.key, values(field.value));
        return text;
    }

private:
    std::string values(std::string_view list) {
        std::string text;
        for (std::size_t begin = 0; begin <= list.size();) {
            const std::size_t end = std::min(list.find(',', begin), list.size());
            const std::string value(list.substr(begin, end - begin));
            if (!text.empty()) text += ",";
            text += is_handle(value) ? named(value) : value;
            begin = end + 1;
        }
        return text;
    }

    static bool is_handle(const std::string& value) {
        return value.starts_with("0x") && value.size() > 2 && std::stoull(value, nullptr, 16) > 0xffffff;
    }

    std::string named(const std::string& value) {
        const auto [at, added] = names_.try_emplace(value, fmt::format("H{}", names_.size()));
        return at->second;
    }

    std::map<std::string, std::string> names_;
};

// The record of one run with the layer, up to (not including) the acquire
// that begins frame `frames` + 1, each line with its handles named.
std::vector<std::string> start_up_and_frames(std::span<const layer::Call> calls, std::size_t frames) {
    HandleNames names;
    std::vector<std::string> lines;
    std::size_t acquires = 0;
    for (const layer::Call& call : calls) {
        if (call.command == "vkAcquireNextImageKHR" && acquires++ == frames) break;
        lines.push_back(names.line(call));
    }
    EXPECT_GT(acquires, frames) << "the record ends before frame " << frames + 1;
    return lines;
}

// --- Rendering -------------------------------------------------------------

TEST_F(VkhppTest, RendersTheSceneClosesOnRequestAndPrintsItsTimings) { expect_scene_drawn_and_timings_printed(); }

// --- Validation ------------------------------------------------------------

TEST_F(VkhppTest, RunsHundredsOfFramesWithoutValidationMessages) { expect_no_validation_messages(); }

// --- Allocation ------------------------------------------------------------

// Vulkan-Hpp's per-frame calls take their arrays as views (ArrayProxy) and
// return results by value: the loop does not allocate.
TEST_F(VkhppTest, FrameLoopDoesNotAllocateAfterItsFirstIteration) { expect_no_allocations_in_frame_loop(); }

TEST_F(VkhppTest, DrawsTheObjectsItIsToldTo) { expect_draw_counts(); }

// --- The baseline's calls --------------------------------------------------

// Start-up and the first frames, call by call, with every recorded argument
// and result, are the baseline's: the same objects from the same create
// infos, the uniform memory mapped at the same step, the same commands.
TEST_F(VkhppTest, MakesTheBaselinesCallsWithItsArgumentsAtStartUpAndInEveryFrame) {
    constexpr std::size_t frames = 6;
    std::vector<std::vector<std::string>> records;
    for (const Program& program : {SKARV, VKHPP}) {
        const ScratchDir scratch = scratch_dir();
        const auto log = scratch.path() / "calls.log";
        const ProgramRun run = gorlet::test::run_and_close(
            program, xvfb, {.env = layer::environment({.log = log}), .open_for = 0ms, .record = log, .presents = 10});
        for (const std::string& problem : run.problems) ADD_FAILURE() << program.name << ": " << problem;
        ASSERT_TRUE(run.status.success()) << program.name << "\n" << describe(run);
        records.push_back(start_up_and_frames(read_record(log), frames));
    }
    const std::vector<std::string>& skarv = records[0];
    const std::vector<std::string>& vkhpp = records[1];
    for (std::size_t i = 0; i < std::min(skarv.size(), vkhpp.size()); ++i) {
        ASSERT_EQ(vkhpp[i], skarv[i]) << "call " << i;
    }
    EXPECT_EQ(vkhpp.size(), skarv.size());
    // The comparison covers the frames, not just start-up.
    EXPECT_GT(skarv.size(), frames * 60);
}

// --- Shutdown --------------------------------------------------------------

// After the wait for idle, every object goes in the reverse order of its
// creation: the uniform mapping before its memory, the set with its pool,
// and lists from their last element to their first.
TEST_F(VkhppTest, ReleasesEverythingInTheReverseOrderOfCreation) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    const auto images = swapchain_images(calls);
    ASSERT_GE(images.size(), 2u);
    const auto wait_idle = layer::find_call(calls, {"vkDeviceWaitIdle"});
    ASSERT_TRUE(wait_idle.has_value()) << command_list(calls);

    const auto memory = [&](std::size_t n) { return created_by(calls, "vkAllocateMemory", n); };
    Expected expected = {
        {"vkDeviceWaitIdle", {{"device", created_by(calls, "vkCreateDevice")}}},
        {"vkDestroyPipeline", {{"pipeline", created_by(calls, "vkCreateGraphicsPipelines")}}},
        {"vkDestroyPipelineLayout", {{"pipelineLayout", created_by(calls, "vkCreatePipelineLayout")}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 1)}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 0)}}},
        {"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", created_by(calls, "vkCreateDescriptorSetLayout")}}},
        {"vkDestroyDescriptorPool", {{"descriptorPool", created_by(calls, "vkCreateDescriptorPool")}}},
        {"vkUnmapMemory", {{"memory", memory(4)}}},
    };
    for (const std::size_t buffer : {3u, 2u, 1u, 0u}) {  // uniform, normal, vertex, index
        expected.push_back({"vkFreeMemory", {{"memory", memory(buffer + 1)}}});
        expected.push_back({"vkDestroyBuffer", {{"buffer", created_by(calls, "vkCreateBuffer", buffer)}}});
    }
    for (std::size_t i = images.size(); i-- > 0;) {
        expected.push_back({"vkDestroyFramebuffer", {{"framebuffer", created_by(calls, "vkCreateFramebuffer", i)}}});
    }
    expected.push_back({"vkDestroyRenderPass", {{"renderPass", created_by(calls, "vkCreateRenderPass")}}});
    expected.push_back({"vkFreeCommandBuffers", {{"pCommandBuffers", created_by(calls, "vkAllocateCommandBuffers")}}});
    expected.push_back({"vkDestroyCommandPool", {{"commandPool", created_by(calls, "vkCreateCommandPool")}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 1)}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 0)}}});
    expected.push_back({"vkDestroyFence", {{"fence", created_by(calls, "vkCreateFence")}}});
    expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", images.size())}}});
    expected.push_back({"vkFreeMemory", {{"memory", memory(0)}}});
    expected.push_back({"vkDestroyImage", {{"image", created_by(calls, "vkCreateImage")}}});
    for (std::size_t i = images.size(); i-- > 0;) {
        expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", i)}}});
    }
    expected.push_back({"vkDestroySwapchainKHR", {{"swapchain", created_by(calls, "vkCreateSwapchainKHR")}}});
    expected.push_back({"vkDestroyDevice", {{"device", created_by(calls, "vkCreateDevice")}}});
    expected.push_back({"vkDestroySurfaceKHR", {{"surface", created_by(calls, "vkCreateXlibSurfaceKHR")}}});
    expected.push_back({"vkDestroyInstance", {}});

    expect_calls(std::span(calls).subspan(*wait_idle), expected);
}

// --- Failures --------------------------------------------------------------

TEST_F(VkhppTest, StopsWithoutALoader) {
    const std::filesystem::path shim = GORLET_HIDE_LOADER;
    ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
    const ProgramRun run = run_until_stop({{"LD_PRELOAD", shim.string()}});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(last_line(run.err), "Could not create entry: Failed to load vulkan library!") << describe(run);
    EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos);
}

// Each failure, in start-up, upload or a frame, ends in the exception caught
// at the top: the failed step and the result's name, status 1, nothing of
// the run printed. A failure after a submit waits for the device before the
// objects go, so the stop is clean.
TEST_F(VkhppTest, StopsWithTheFailedStepAndResult) {
    const FailureCase cases[] = {
        {"vkCreateInstance@1=VK_ERROR_INCOMPATIBLE_DRIVER", "Could not create instance: ERROR_INCOMPATIBLE_DRIVER"},
        {"vkCreateXlibSurfaceKHR@1=VK_ERROR_NATIVE_WINDOW_IN_USE_KHR",
         "Could not create surface: ERROR_NATIVE_WINDOW_IN_USE_KHR"},
        {"vkCreateDevice@1=VK_ERROR_INITIALIZATION_FAILED", "Could not create device: ERROR_INITIALIZATION_FAILED"},
        {"vkCreateSwapchainKHR@1=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not create swapchain: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkAllocateMemory@1=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not allocate device memory for depth image: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkAllocateMemory@5=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not allocate uniform buffer memory: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateBuffer@2=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create vertex buffer: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkBindBufferMemory@3=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not bind normal buffer memory: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkCreateSemaphore@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create image-available semaphore: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateSemaphore@2=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create render-finished semaphore: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkMapMemory@1=VK_ERROR_MEMORY_MAP_FAILED", "Could not map uniform buffer memory: ERROR_MEMORY_MAP_FAILED"},
        {"vkCreateGraphicsPipelines@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create graphics pipeline: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@1=VK_ERROR_DEVICE_LOST", "Could not submit depth image layout transition: ERROR_DEVICE_LOST"},
        {"vkMapMemory@3=VK_ERROR_MEMORY_MAP_FAILED", "Could not map vertex buffer memory: ERROR_MEMORY_MAP_FAILED"},
        {"vkAcquireNextImageKHR@3=VK_ERROR_SURFACE_LOST_KHR", "Could not acquire next image: ERROR_SURFACE_LOST_KHR"},
        {"vkFlushMappedMemoryRanges@2=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not flush uniform data memory: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkResetCommandBuffer@2=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not reset command buffer: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkEndCommandBuffer@3=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not end command buffer: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@3=VK_ERROR_DEVICE_LOST", "Could not submit frame: ERROR_DEVICE_LOST"},
        {"vkQueuePresentKHR@5=VK_ERROR_OUT_OF_DATE_KHR", "Could not present: ERROR_OUT_OF_DATE_KHR"},
        {"vkWaitForFences@4=VK_ERROR_DEVICE_LOST", "Could not wait for fence: ERROR_DEVICE_LOST"},
        {"vkResetFences@3=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not reset fence: ERROR_OUT_OF_HOST_MEMORY"},
    };
    expect_stops_with(cases);
}

TEST_F(VkhppTest, StopsWhenTheDeviceCannotBeWaitedForAtShutdown) { expect_stop_at_shutdown_wait(); }

// Vulkan-Hpp counts VK_SUBOPTIMAL_KHR among the acquire's and the present's
// successes: the loop goes on with the image it got.
TEST_F(VkhppTest, KeepsRenderingWhenAcquireOrPresentReportsSuboptimal) {
    constexpr std::string_view injections[] = {"vkQueuePresentKHR@*=VK_SUBOPTIMAL_KHR",
                                               "vkAcquireNextImageKHR@*=VK_SUBOPTIMAL_KHR"};
    expect_keeps_rendering_when_suboptimal(injections);
}

// --- Device and memory choice ----------------------------------------------

TEST_F(VkhppTest, ChoosesThePhysicalDeviceByIndexAndTheFirstBeyondTheCount) {
    const DeviceIndexCase cases[] = {{std::nullopt, 0}, {"1", 1}, {"+1", 1}, {"2", 0}};
    expect_device_choices(cases);
}

// The baseline's rule: an exact match of the flags first, else the first
// type containing them.
TEST_F(VkhppTest, AllocatesFromTheBaselinesMemoryTypes) {
    const MemoryCase cases[] = {
        {"exact types everywhere, below them richer ones",
         "types=HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0,HOST_VISIBLE|HOST_COHERENT:0,DEVICE_LOCAL|HOST_VISIBLE:0,"
         "DEVICE_LOCAL:0,HOST_VISIBLE:0",
         {3, 1, 1, 1, 4}},
        {"no exact type at all", "types=DEVICE_LOCAL|HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0", {0, 0, 0, 0, 0}},
    };
    expect_memory_type_choices(cases);
}

TEST_F(VkhppTest, StopsWhenNoMemoryTypeHoldsTheRequestedFlags) {
    const FailureCase cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0", "No suitable memory type for the depth image"},
        {"types=DEVICE_LOCAL:0", "No suitable memory type for the index buffer"},
    };
    for (const FailureCase& c : cases) {
        const ProgramRun run = run_until_stop(layer::environment({.memory_types = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
    }
}

}  // namespace
