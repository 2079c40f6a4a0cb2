// End-to-end runs of the wrapper benchmark `brindok` on lavapipe under a
// private Xvfb: what it draws and prints, the Vulkan calls the library makes
// for it (start-up, frame and shutdown order), that it runs clean under the
// validation layer, that its frame loop does not allocate, and how it stops
// on failures injected by the test layer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/bin/tests/program_test_helpers.hpp"
#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/program_run.hpp"

namespace {

using namespace std::chrono_literals;
using namespace gorlet::test;

class BrindokTest : public ProgramRunTest {
protected:
    BrindokTest() : ProgramRunTest(BRINDOK) {}
};

// --- Rendering -------------------------------------------------------------

TEST_F(BrindokTest, RendersTheSceneClosesOnRequestAndPrintsItsTimings) { expect_scene_drawn_and_timings_printed(); }

// --- Validation ------------------------------------------------------------

TEST_F(BrindokTest, RunsHundredsOfFramesWithoutValidationMessages) { expect_no_validation_messages(); }

// --- Allocation ------------------------------------------------------------

// The library is linked into the program, so the counter sees its
// allocations too: the wrapped acquire, mapping, submit, present and fence
// calls must not allocate either.
TEST_F(BrindokTest, FrameLoopDoesNotAllocateAfterItsFirstIteration) { expect_no_allocations_in_frame_loop(); }

TEST_F(BrindokTest, DrawsTheObjectsItIsToldTo) { expect_draw_counts(); }

// --- Recorded calls --------------------------------------------------------

TEST_F(BrindokTest, CreatesItsObjectsInStartUpOrder) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    const auto first_acquire = layer::find_call(calls, {"vkAcquireNextImageKHR"});
    ASSERT_TRUE(first_acquire.has_value()) << command_list(calls);
    const auto images = swapchain_images(calls);
    ASSERT_GE(images.size(), 2u);

    std::vector<std::string> expected = {
        "vkCreateInstance", "vkCreateXlibSurfaceKHR", "vkEnumeratePhysicalDevices",
        "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceSurfaceSupportKHR", "vkCreateDevice",
        "vkGetDeviceQueue", "vkGetPhysicalDeviceMemoryProperties", "vkGetPhysicalDeviceSurfaceFormatsKHR",
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "vkCreateSwapchainKHR", "vkGetSwapchainImagesKHR"};
    for (std::size_t i = 0; i < images.size(); ++i) expected.push_back("vkCreateImageView");
    for (const char* command : {"vkCreateImage", "vkGetImageMemoryRequirements", "vkAllocateMemory",
                                "vkBindImageMemory", "vkCreateImageView", "vkCreateFence", "vkCreateSemaphore",
                                "vkCreateSemaphore", "vkCreateCommandPool", "vkAllocateCommandBuffers",
                                "vkCreateRenderPass"}) {
        expected.push_back(command);
    }
    for (std::size_t i = 0; i < images.size(); ++i) expected.push_back("vkCreateFramebuffer");
    for (int buffer = 0; buffer < 4; ++buffer) {
        for (const char* command :
             {"vkCreateBuffer", "vkGetBufferMemoryRequirements", "vkAllocateMemory", "vkBindBufferMemory"}) {
            expected.push_back(command);
        }
    }
    // Unlike the baseline, the uniform memory is not mapped before the loop.
    for (const char* command :
         {"vkCreateDescriptorPool", "vkCreateDescriptorSetLayout", "vkAllocateDescriptorSets", "vkCreateShaderModule",
          "vkCreateShaderModule", "vkCreatePipelineLayout", "vkCreateGraphicsPipelines", "vkBeginCommandBuffer",
          "vkCmdPipelineBarrier", "vkEndCommandBuffer", "vkQueueSubmit", "vkWaitForFences", "vkResetFences",
          "vkMapMemory", "vkUnmapMemory", "vkMapMemory", "vkUnmapMemory", "vkMapMemory", "vkUnmapMemory",
          "vkUpdateDescriptorSets"}) {
        expected.push_back(command);
    }
    // Everything the program asks for before the first frame, with the
    // queries that are asked twice (count, then contents) taken once; the
    // support query also counts the queue families itself.
    const std::span<const layer::Call> start_up = std::span(calls).first(*first_acquire);
    EXPECT_EQ(own_commands(start_up, expected), expected) << command_list(start_up);

    // The views show the swapchain's images in order; the depth barrier is
    // on the depth image; the mesh memories are mapped whole, in index,
    // vertex, normal order; then the set is written.
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(calls[*layer::find_call(calls, {"vkCreateImageView", {}}) + i].handle("pCreateInfo.image"),
                  images[i]);
    }
    const std::uint64_t depth_image = created_by(calls, "vkCreateImage");
    EXPECT_TRUE(layer::calls_in_order(
        calls, {{"vkBindImageMemory", {{"image", depth_image}, {"memory", created_by(calls, "vkAllocateMemory", 0)}}},
                {"vkCmdPipelineBarrier", {{"pImageMemoryBarriers[0].image", depth_image}}},
                {"vkQueueSubmit", {{"fence", created_by(calls, "vkCreateFence")}}},
                {"vkMapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 1)}}},
                {"vkUnmapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 1)}}},
                {"vkMapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 2)}}},
                {"vkUnmapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 2)}}},
                {"vkMapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 3)}}},
                {"vkUnmapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 3)}}},
                {"vkUpdateDescriptorSets",
                 {{"pDescriptorWrites[0].dstSet", created_by(calls, "vkAllocateDescriptorSets")}}}}));
}

// Each frame makes the calls of the baseline's frame, in the same order;
// only the first also maps the uniform memory, which then stays mapped, and
// every flush covers that whole allocation.
TEST_F(BrindokTest, MapsTheUniformMemoryOnceAndRecordsEveryFrameInOrder) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run =
        run_and_close({.env = layer::environment({.log = log}), .open_for = 0ms, .record = log, .presents = 20});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    const auto output = parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error();

    const auto uniform_allocation = [&] {
        std::size_t seen = 0;
        for (const layer::Call& call : calls) {
            if (call.command == "vkAllocateMemory" && seen++ == 4) return call;
        }
        return layer::Call{};
    }();
    ASSERT_FALSE(uniform_allocation.line.empty()) << command_list(calls);
    const std::uint64_t uniform_memory = uniform_allocation.created().value_or(0);
    const std::string uniform_size(uniform_allocation.argument("pAllocateInfo.allocationSize").value_or("?"));
    EXPECT_EQ(layer::count_calls(calls, {"vkMapMemory", {{"memory", uniform_memory}}}), 1u);
    EXPECT_EQ(layer::count_calls(calls, {"vkUnmapMemory", {{"memory", uniform_memory}}}), 1u)
        << "unmapped once, when its buffer goes";

    const std::uint64_t swapchain = created_by(calls, "vkCreateSwapchainKHR");
    const std::uint64_t image_available = created_by(calls, "vkCreateSemaphore", 0);
    const std::uint64_t render_finished = created_by(calls, "vkCreateSemaphore", 1);
    const std::uint64_t fence = created_by(calls, "vkCreateFence");
    const std::uint64_t command_buffer = created_by(calls, "vkAllocateCommandBuffers");
    const std::uint64_t descriptor_set = created_by(calls, "vkAllocateDescriptorSets");
    const std::uint64_t pipeline = created_by(calls, "vkCreateGraphicsPipelines");
    const std::uint64_t pipeline_layout = created_by(calls, "vkCreatePipelineLayout");
    const std::uint64_t render_pass = created_by(calls, "vkCreateRenderPass");
    const std::uint64_t index_buffer = created_by(calls, "vkCreateBuffer", 0);
    const std::uint64_t vertex_buffer = created_by(calls, "vkCreateBuffer", 1);
    const std::uint64_t normal_buffer = created_by(calls, "vkCreateBuffer", 2);
    std::vector<std::uint64_t> framebuffers;
    for (std::size_t i = 0; i < swapchain_images(calls).size(); ++i) {
        framebuffers.push_back(created_by(calls, "vkCreateFramebuffer", i));
    }

    // The frames: from each acquire to the fence reset that ends its frame.
    const std::set<std::string, std::less<>> frame_commands = {
        "vkAcquireNextImageKHR", "vkMapMemory", "vkFlushMappedMemoryRanges", "vkResetCommandBuffer",
        "vkBeginCommandBuffer", "vkCmdBeginRenderPass", "vkCmdBindDescriptorSets", "vkCmdBindPipeline",
        "vkCmdBindVertexBuffers", "vkCmdBindIndexBuffer", "vkCmdPushConstants", "vkCmdDrawIndexed",
        "vkCmdEndRenderPass", "vkEndCommandBuffer", "vkQueueSubmit", "vkQueuePresentKHR", "vkWaitForFences",
        "vkResetFences"};
    const auto first_acquire = layer::find_call(calls, {"vkAcquireNextImageKHR"});
    const auto wait_idle = layer::find_call(calls, {"vkDeviceWaitIdle"});
    ASSERT_TRUE(first_acquire && wait_idle) << command_list(calls);
    std::vector<layer::Call> loop;
    for (std::size_t i = *first_acquire; i < *wait_idle; ++i) {
        if (frame_commands.contains(calls[i].command)) loop.push_back(calls[i]);
    }

    std::size_t at = 0;
    std::size_t frames = 0;
    while (at < loop.size()) {
        const std::string acquired(loop[at].output("pImageIndex").value_or("-1"));
        const std::size_t index = std::stoul(acquired == "-1" ? "999" : acquired);
        ASSERT_LT(index, framebuffers.size()) << loop[at].line;
        Expected expected = {
            {"vkAcquireNextImageKHR", {{"swapchain", swapchain}, {"semaphore", image_available}}}};
        if (frames == 0) expected.push_back({"vkMapMemory", {{"memory", uniform_memory}}});
        expected.push_back({"vkFlushMappedMemoryRanges", {{"pMemoryRanges[0].memory", uniform_memory}}});
        expected.push_back({"vkResetCommandBuffer", {{"commandBuffer", command_buffer}}});
        expected.push_back({"vkBeginCommandBuffer", {{"commandBuffer", command_buffer}}});
        expected.push_back({"vkCmdBeginRenderPass",
                            {{"pRenderPassBegin.renderPass", render_pass},
                             {"pRenderPassBegin.framebuffer", framebuffers[index]}}});
        expected.push_back({"vkCmdBindDescriptorSets", {{"layout", pipeline_layout}, {"pDescriptorSets", descriptor_set}}});
        expected.push_back({"vkCmdBindPipeline", {{"pipeline", pipeline}}});
        expected.push_back({"vkCmdBindVertexBuffers", {{"pBuffers", vertex_buffer}, {"pBuffers", normal_buffer}}});
        expected.push_back({"vkCmdBindIndexBuffer", {{"buffer", index_buffer}}});
        for (int object = 0; object < 25; ++object) {
            expected.push_back({"vkCmdPushConstants", {{"layout", pipeline_layout}}});
            expected.push_back({"vkCmdDrawIndexed", {{"commandBuffer", command_buffer}}});
        }
        expected.push_back({"vkCmdEndRenderPass", {{"commandBuffer", command_buffer}}});
        expected.push_back({"vkEndCommandBuffer", {{"commandBuffer", command_buffer}}});
        expected.push_back({"vkQueueSubmit",
                            {{"pSubmits[0].pWaitSemaphores", image_available},
                             {"pSubmits[0].pCommandBuffers", command_buffer},
                             {"pSubmits[0].pSignalSemaphores", render_finished},
                             {"fence", fence}}});
        expected.push_back({"vkQueuePresentKHR",
                            {{"pPresentInfo.pWaitSemaphores", render_finished}, {"pPresentInfo.pSwapchains", swapchain}}});
        expected.push_back({"vkWaitForFences", {{"pFences", fence}}});
        expected.push_back({"vkResetFences", {{"pFences", fence}}});
        ASSERT_LE(at + expected.size(), loop.size()) << "frame " << frames << " is cut short";
        const std::span<const layer::Call> frame = std::span(loop).subspan(at, expected.size());
        expect_calls(frame, expected);
        EXPECT_EQ(frame[frames == 0 ? 2 : 1].argument("pMemoryRanges[0].size").value_or("?"), uniform_size)
            << "frame " << frames << ": the flush covers the whole uniform allocation";
        EXPECT_EQ(frame[frame.size() - 3].argument("pPresentInfo.pImageIndices").value_or("?"), acquired)
            << "frame " << frames << " presents the image it acquired";
        if (HasFailure()) return;
        at += expected.size();
        ++frames;
    }
    EXPECT_EQ(frames, output->iterations);
    EXPECT_GE(frames, 20u);
}

// A run of another scene size draws that many copies in every frame.
TEST_F(BrindokTest, DrawsTheRunsDrawCountInEveryFrame) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    auto env = layer::environment({.log = log});
    env.push_back({"BK_GORLET_DRAWS", "3"});
    const ProgramRun run = run_and_close({.env = env, .open_for = 0ms, .record = log, .presents = 5});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    std::size_t frames = 0;
    std::size_t draws = 0;
    for (const layer::Call& call : calls) {
        if (call.command == "vkCmdDrawIndexed") ++draws;
        if (call.command == "vkEndCommandBuffer" && draws > 0) {
            EXPECT_EQ(draws, 3u) << "frame " << frames;
            draws = 0;
            ++frames;
        }
    }
    EXPECT_GE(frames, 5u);
}

// The program resets its command buffer, which then lets go of the objects
// its last frame named, and lets go of its owners in its fixed order; each
// object then goes before the objects it was made from, and the instance
// last.
TEST_F(BrindokTest, DestroysEverythingInShutdownOrder) {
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
    const std::uint64_t device = created_by(calls, "vkCreateDevice");
    Expected expected = {
        {"vkDeviceWaitIdle", {{"device", device}}},
        // The command buffer lets go of what its last frame recorded.
        {"vkResetCommandBuffer", {{"commandBuffer", created_by(calls, "vkAllocateCommandBuffers")}}},
        {"vkDestroyPipeline", {{"pipeline", created_by(calls, "vkCreateGraphicsPipelines")}}},
        {"vkDestroyPipelineLayout", {{"pipelineLayout", created_by(calls, "vkCreatePipelineLayout")}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 1)}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 0)}}},
        // The set's layout goes with the set; the set itself with its pool.
        {"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", created_by(calls, "vkCreateDescriptorSetLayout")}}},
        {"vkDestroyDescriptorPool", {{"descriptorPool", created_by(calls, "vkCreateDescriptorPool")}}},
        // The uniform buffer, still mapped: buffer, then unmap, then free.
        {"vkDestroyBuffer", {{"buffer", created_by(calls, "vkCreateBuffer", 3)}}},
        {"vkUnmapMemory", {{"memory", memory(4)}}},
        {"vkFreeMemory", {{"memory", memory(4)}}},
    };
    for (const std::size_t buffer : {2u, 1u, 0u}) {  // normal, vertex, index
        expected.push_back({"vkDestroyBuffer", {{"buffer", created_by(calls, "vkCreateBuffer", buffer)}}});
        expected.push_back({"vkFreeMemory", {{"memory", memory(buffer + 1)}}});
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        expected.push_back({"vkDestroyFramebuffer", {{"framebuffer", created_by(calls, "vkCreateFramebuffer", i)}}});
    }
    expected.push_back({"vkDestroyRenderPass", {{"renderPass", created_by(calls, "vkCreateRenderPass")}}});
    expected.push_back({"vkFreeCommandBuffers", {{"pCommandBuffers", created_by(calls, "vkAllocateCommandBuffers")}}});
    expected.push_back({"vkDestroyCommandPool", {{"commandPool", created_by(calls, "vkCreateCommandPool")}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 1)}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 0)}}});
    expected.push_back({"vkDestroyFence", {{"fence", created_by(calls, "vkCreateFence")}}});
    // The depth view was the last owner of the depth image.
    expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", images.size())}}});
    expected.push_back({"vkDestroyImage", {{"image", created_by(calls, "vkCreateImage")}}});
    expected.push_back({"vkFreeMemory", {{"memory", memory(0)}}});
    // The colour views were the last owners of the swapchain's images, which
    // the swapchain itself destroys.
    for (std::size_t i = 0; i < images.size(); ++i) {
        expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", i)}}});
    }
    expected.push_back({"vkDestroySwapchainKHR", {{"swapchain", created_by(calls, "vkCreateSwapchainKHR")}}});
    expected.push_back({"vkDestroySurfaceKHR", {{"surface", created_by(calls, "vkCreateXlibSurfaceKHR")}}});
    // The device waits for itself once more before it goes.
    expected.push_back({"vkDeviceWaitIdle", {{"device", device}}});
    expected.push_back({"vkDestroyDevice", {{"device", device}}});
    expected.push_back({"vkDestroyInstance", {}});

    expect_calls(std::span(calls).subspan(*wait_idle), expected);
}

// --- Failures --------------------------------------------------------------

TEST_F(BrindokTest, StopsWithoutALoader) {
    // The system loader cannot be uninstalled for a test; the shim fails
    // every dlopen of its name instead.
    const std::filesystem::path shim = GORLET_HIDE_LOADER;
    ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
    const ProgramRun run = run_until_stop({{"LD_PRELOAD", shim.string()}});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_TRUE(last_line(run.err).starts_with("Could not create entry: LibraryLoadError(")) << describe(run);
    EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos);
}

// Each failure stops at once with its message and the error's variant name;
// nothing of the run is printed.
TEST_F(BrindokTest, StopsWithTheFailedCallsMessage) {
    const FailureCase cases[] = {
        {"vkCreateInstance@1=VK_ERROR_INCOMPATIBLE_DRIVER", "Could not create instance: ERROR_INCOMPATIBLE_DRIVER"},
        {"vkCreateXlibSurfaceKHR@1=VK_ERROR_NATIVE_WINDOW_IN_USE_KHR",
         "Could not create surface: ERROR_NATIVE_WINDOW_IN_USE_KHR"},
        {"vkCreateDevice@1=VK_ERROR_INITIALIZATION_FAILED", "Could not create device: ERROR_INITIALIZATION_FAILED"},
        {"vkCreateSwapchainKHR@1=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not create swapchain: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkAllocateMemory@1=VK_ERROR_OUT_OF_DEVICE_MEMORY",
         "Could not create depth image: AllocationError(ERROR_OUT_OF_DEVICE_MEMORY)"},
        {"vkAllocateMemory@5=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create uniform buffer: AllocationError(ERROR_OUT_OF_HOST_MEMORY)"},
        {"vkCreateSemaphore@2=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create sempahore: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateFramebuffer@1=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create frame buffer: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateShaderModule@1=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create vertex shader: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateGraphicsPipelines@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create graphics pipeline: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@1=VK_ERROR_DEVICE_LOST", "Could not submit depth image layout transition: ERROR_DEVICE_LOST"},
        {"vkMapMemory@2=VK_ERROR_MEMORY_MAP_FAILED", "Could not map vertex buffer memory: ERROR_MEMORY_MAP_FAILED"},
        {"vkAcquireNextImageKHR@3=VK_ERROR_SURFACE_LOST_KHR", "Could not acquire next image: ERROR_SURFACE_LOST_KHR"},
        {"vkFlushMappedMemoryRanges@2=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not flush uniform data memory: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@3=VK_ERROR_DEVICE_LOST", "Could not submit frame: ERROR_DEVICE_LOST"},
        {"vkQueuePresentKHR@5=VK_ERROR_OUT_OF_DATE_KHR", "Could not present: ERROR_OUT_OF_DATE_KHR"},
        {"vkWaitForFences@4=VK_ERROR_OUT_OF_DEVICE_MEMORY", "Could not wait for fence: ERROR_OUT_OF_DEVICE_MEMORY"},
        {"vkResetFences@3=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not reset fence: ERROR_OUT_OF_HOST_MEMORY"},
    };
    expect_stops_with(cases);
}

TEST_F(BrindokTest, StopsWhenTheDeviceCannotBeWaitedForAtShutdown) { expect_stop_at_shutdown_wait(); }

// A suboptimal swapchain is used as it is: the acquired index is rendered
// and presented, and the loop goes on.
TEST_F(BrindokTest, KeepsRenderingWhenAcquireOrPresentReportsSuboptimal) {
    constexpr std::string_view injections[] = {"vkQueuePresentKHR@*=VK_SUBOPTIMAL_KHR",
                                               "vkAcquireNextImageKHR@*=VK_SUBOPTIMAL_KHR"};
    expect_keeps_rendering_when_suboptimal(injections);
}

// --- Device and memory choice ----------------------------------------------

TEST_F(BrindokTest, ChoosesThePhysicalDeviceByIndexAndTheFirstBeyondTheCount) {
    const DeviceIndexCase cases[] = {{std::nullopt, 0}, {"1", 1}, {"5", 0}};
    expect_device_choices(cases);
}

// The library's allocator takes the lowest type that contains the requested
// flags, where the baseline prefers an exact match.
TEST_F(BrindokTest, AllocatesFromTheLowestTypeContainingTheRequestedFlags) {
    const MemoryCase cases[] = {
        {"exact types above richer ones are not preferred",
         "types=HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0,HOST_VISIBLE|HOST_COHERENT:0,DEVICE_LOCAL|HOST_VISIBLE:0,"
         "DEVICE_LOCAL:0,HOST_VISIBLE:0",
         {2, 0, 0, 0, 0}},
        {"host-visible memory that is always coherent serves the uniform buffer",
         "types=DEVICE_LOCAL:0,HOST_VISIBLE|HOST_COHERENT:0", {0, 1, 1, 1, 1}},
    };
    expect_memory_type_choices(cases);
}

TEST_F(BrindokTest, StopsWhenNoMemoryTypeHoldsTheRequestedFlags) {
    const FailureCase cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0", "Could not create depth image: AllocationError(NoSuitableMemoryType)"},
        {"types=DEVICE_LOCAL:0", "Could not create index buffer: AllocationError(NoSuitableMemoryType)"},
    };
    for (const FailureCase& c : cases) {
        const ProgramRun run = run_until_stop(layer::environment({.memory_types = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
    }
}

}  // namespace
