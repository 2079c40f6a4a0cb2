// End-to-end runs of the baseline program `skarv` on lavapipe under a
// private Xvfb: what it draws, what it prints, that it runs clean under the
// validation layer, that its frame loop does not allocate, and how it stops
// when the loader is missing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Runs the baseline program as a separate process and judges it from outside, by its exit status,
// its output and the record of Vulkan calls the test layer writes. The fixture fixes which program
// is run; several tests then hand over wholly to expectations shared with the other program's
// tests. The start-up and shutdown tests run it with a log, read the log back after a successful
// exit, and compare commands and handles with a list built for the number of swapchain images
// found. The failure tests change the environment instead, then expect status 1 and a given last
// line on stderr.
class SkarvTest : public ProgramRunTest {
protected:
    SkarvTest() : ProgramRunTest(SKARV) {}
};

// --- Rendering -------------------------------------------------------------

TEST_F(SkarvTest, RendersTheSceneClosesOnRequestAndPrintsItsTimings) { expect_scene_drawn_and_timings_printed(); }

// --- Validation ------------------------------------------------------------

TEST_F(SkarvTest, RunsHundredsOfFramesWithoutValidationMessages) { expect_no_validation_messages(); }

// --- Allocation ------------------------------------------------------------

TEST_F(SkarvTest, FrameLoopDoesNotAllocateAfterItsFirstIteration) { expect_no_allocations_in_frame_loop(); }

TEST_F(SkarvTest, DrawsTheObjectsItIsToldTo) { expect_draw_counts(); }

// --- Start-up failures -----------------------------------------------------

TEST_F(SkarvTest, StopsWithoutALoader) {
    // The system loader cannot be uninstalled for a test; the shim fails
    // every dlopen of its name instead.
    const std::filesystem::path shim = GORLET_HIDE_LOADER;
    // The dynamic linker carries on when a preloaded library is missing, so without this check the
    // program would find the real loader and the failure below would be misleading.
    ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
    const ProgramRun run = run_until_stop({{"LD_PRELOAD", shim.string()}});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    // Just the start of the line is compared, which leaves the loader's own error text free to
    // differ between systems.
    EXPECT_TRUE(last_line(run.err).starts_with("Could not create entry: ")) << describe(run);
    EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos);
}

// --- Recorded calls and injected results (test layer) ----------------------

TEST_F(SkarvTest, CreatesItsObjectsInStartUpOrder) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    // The first acquire marks the end of start-up: the calls before it are compared with the list
    // below. The index is dereferenced later, hence the assertion that it exists.
    const auto first_acquire = layer::find_call(calls, {"vkAcquireNextImageKHR"});
    ASSERT_TRUE(first_acquire.has_value()) << command_list(calls);

    const auto images = swapchain_images(calls);
    ASSERT_GE(images.size(), 2u);

    // The list is built in blocks because two of them depend on the image count. Counted up, it
    // holds 60 fixed entries plus one view and one framebuffer for each swapchain image, so three
    // images give 66.
    std::vector<std::string> expected = {
        "vkCreateInstance", "vkCreateXlibSurfaceKHR", "vkEnumeratePhysicalDevices",
        "vkGetPhysicalDeviceQueueFamilyProperties", "vkGetPhysicalDeviceSurfaceSupportKHR", "vkCreateDevice",
        "vkGetDeviceQueue", "vkGetPhysicalDeviceMemoryProperties", "vkGetPhysicalDeviceSurfaceFormatsKHR",
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "vkCreateSwapchainKHR", "vkGetSwapchainImagesKHR"};
    // The driver may create more images than were asked for, so the number of views comes from the
    // record and not from a constant.
    for (std::size_t i = 0; i < images.size(); ++i) expected.push_back("vkCreateImageView");
    // The depth image with its memory and view, then the fence, two semaphores, command objects
    // and render pass. The depth view follows the swapchain's views, which the shutdown test
    // relies on to find it by index.
    for (const char* command : {"vkCreateImage", "vkGetImageMemoryRequirements", "vkAllocateMemory",
                                "vkBindImageMemory", "vkCreateImageView", "vkCreateFence", "vkCreateSemaphore",
                                "vkCreateSemaphore", "vkCreateCommandPool", "vkAllocateCommandBuffers",
                                "vkCreateRenderPass"}) {
        expected.push_back(command);
    }
    for (std::size_t i = 0; i < images.size(); ++i) expected.push_back("vkCreateFramebuffer");
    // Index, vertex, normal and uniform buffer, in this order. Together with the depth image's
    // earlier allocation this fixes the allocation numbers used further down and in the failure
    // cases.
    for (int buffer = 0; buffer < 4; ++buffer) {
        for (const char* command :
             {"vkCreateBuffer", "vkGetBufferMemoryRequirements", "vkAllocateMemory", "vkBindBufferMemory"}) {
            expected.push_back(command);
        }
    }
    // The first map is the uniform memory's and has no unmap here, as it stays mapped for the run.
    // The depth image's layout transition is submitted and waited for, and its fence reset, before
    // the three map and unmap pairs that fill the mesh buffers.
    for (const char* command :
         {"vkMapMemory", "vkCreateDescriptorPool", "vkCreateDescriptorSetLayout", "vkAllocateDescriptorSets",
          "vkCreateShaderModule", "vkCreateShaderModule", "vkCreatePipelineLayout", "vkCreateGraphicsPipelines",
          "vkBeginCommandBuffer", "vkCmdPipelineBarrier", "vkEndCommandBuffer", "vkQueueSubmit", "vkWaitForFences",
          "vkResetFences", "vkMapMemory", "vkUnmapMemory", "vkMapMemory", "vkUnmapMemory", "vkMapMemory",
          "vkUnmapMemory", "vkUpdateDescriptorSets"}) {
        expected.push_back(command);
    }
    // Everything the program itself calls before the first frame (the
    // loader makes calls of its own in between), with the queries that are
    // asked twice (count, then contents) taken once.
    const std::span<const layer::Call> start_up = std::span(calls).first(*first_acquire);
    EXPECT_EQ(own_commands(start_up, expected), expected) << command_list(start_up);

    // The handles tie the steps together: views of the swapchain's images in
    // order, the uniform memory mapped for the run, the mesh memories mapped
    // in index, vertex, normal order, each for exactly its table's size.
    const std::uint64_t device = created_by(calls, "vkCreateDevice");
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(layer::calls_in_order(calls, {{"vkCreateSwapchainKHR", {{"device", device}}},
                                                  {"vkCreateImageView", {{"pCreateInfo.image", images[i]}}}}));
    }
    // Allocations are counted from 0 in creation order: the depth image took the first, so buffer
    // n owns allocation n + 1.
    const std::uint64_t depth_memory = created_by(calls, "vkAllocateMemory", 0);
    const std::uint64_t index_memory = created_by(calls, "vkAllocateMemory", 1);
    const std::uint64_t vertex_memory = created_by(calls, "vkAllocateMemory", 2);
    const std::uint64_t normal_memory = created_by(calls, "vkAllocateMemory", 3);
    const std::uint64_t uniform_memory = created_by(calls, "vkAllocateMemory", 4);
    // Names alone cannot tell one map from another, so the memory handles are checked too. The
    // uniform memory is allocated last but mapped first, ahead of the submit; the mesh memories
    // follow it.
    EXPECT_TRUE(layer::calls_in_order(
        calls, {{"vkBindImageMemory", {{"image", created_by(calls, "vkCreateImage")}, {"memory", depth_memory}}},
                {"vkMapMemory", {{"memory", uniform_memory}}},
                {"vkQueueSubmit", {{"fence", created_by(calls, "vkCreateFence")}}},
                {"vkMapMemory", {{"memory", index_memory}}},
                {"vkUnmapMemory", {{"memory", index_memory}}},
                {"vkMapMemory", {{"memory", vertex_memory}}},
                {"vkUnmapMemory", {{"memory", vertex_memory}}},
                {"vkMapMemory", {{"memory", normal_memory}}},
                {"vkUnmapMemory", {{"memory", normal_memory}}}}));
    // Gives the size of the first map of this memory as recorded text. A memory that was not
    // mapped, or a map without a size, yields a readable word, so the comparison fails with a clue
    // instead of dereferencing nothing.
    const auto map_size = [&](std::uint64_t memory) {
        const auto at = layer::find_call(calls, {"vkMapMemory", {{"memory", memory}}});
        return at ? std::string(calls[*at].argument("size").value_or("?")) : std::string("no map");
    };
    // Sizes are in bytes. Vertices and normals take the same room; a change to the mesh tables or
    // the uniform data has to be carried over to these numbers.
    EXPECT_EQ(map_size(uniform_memory), "128");
    EXPECT_EQ(map_size(index_memory), "6144");
    EXPECT_EQ(map_size(vertex_memory), "6372");
    EXPECT_EQ(map_size(normal_memory), "6372");
}

// The order is close to the reverse of creation but not equal to it: framebuffers and swapchain
// views go from first to last, and the fence goes before the semaphores. Handles are compared as
// well as names, so swapping two objects of one kind fails the test.
TEST_F(SkarvTest, DestroysEverythingInShutdownOrder) {
    const ScratchDir scratch = scratch_dir();
    const auto log = scratch.path() / "calls.log";
    const ProgramRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);

    const auto images = swapchain_images(calls);
    ASSERT_GE(images.size(), 2u);
    const auto wait_idle = layer::find_call(calls, {"vkDeviceWaitIdle"});
    ASSERT_TRUE(wait_idle.has_value()) << command_list(calls);

    // The wait comes first because the device may still be using the objects of the last frame.
    // The shader modules go second before first, and the uniform memory is unmapped before the
    // loop below expects it to be freed.
    Expected expected = {
        {"vkDeviceWaitIdle", {}},
        {"vkDestroyPipeline", {{"pipeline", created_by(calls, "vkCreateGraphicsPipelines")}}},
        {"vkDestroyPipelineLayout", {{"pipelineLayout", created_by(calls, "vkCreatePipelineLayout")}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 1)}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 0)}}},
        {"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", created_by(calls, "vkCreateDescriptorSetLayout")}}},
        {"vkDestroyDescriptorPool", {{"descriptorPool", created_by(calls, "vkCreateDescriptorPool")}}},
        {"vkUnmapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 4)}}},
    };
    // Buffer 3 pairs with allocation 4, down to buffer 0 with allocation 1. The memory goes before
    // the buffer bound to it, which Vulkan allows as long as the buffer is not used again.
    for (const std::size_t buffer : {3u, 2u, 1u, 0u}) {  // uniform, normal, vertex, index
        expected.push_back({"vkFreeMemory", {{"memory", created_by(calls, "vkAllocateMemory", buffer + 1)}}});
        expected.push_back({"vkDestroyBuffer", {{"buffer", created_by(calls, "vkCreateBuffer", buffer)}}});
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        expected.push_back({"vkDestroyFramebuffer", {{"framebuffer", created_by(calls, "vkCreateFramebuffer", i)}}});
    }
    expected.push_back({"vkDestroyRenderPass", {{"renderPass", created_by(calls, "vkCreateRenderPass")}}});
    expected.push_back(
        {"vkFreeCommandBuffers", {{"pCommandBuffers", created_by(calls, "vkAllocateCommandBuffers")}}});
    expected.push_back({"vkDestroyCommandPool", {{"commandPool", created_by(calls, "vkCreateCommandPool")}}});
    expected.push_back({"vkDestroyFence", {{"fence", created_by(calls, "vkCreateFence")}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 0)}}});
    expected.push_back({"vkDestroySemaphore", {{"semaphore", created_by(calls, "vkCreateSemaphore", 1)}}});
    // Views 0 to size - 1 belong to the swapchain, so the index equal to the size is the depth
    // view: with three images it is view 3.
    expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", images.size())}}});
    expected.push_back({"vkFreeMemory", {{"memory", created_by(calls, "vkAllocateMemory", 0)}}});
    expected.push_back({"vkDestroyImage", {{"image", created_by(calls, "vkCreateImage")}}});
    for (std::size_t i = 0; i < images.size(); ++i) {
        expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", i)}}});
    }
    // The swapchain belongs to the device and uses the surface, so it goes before both. The
    // surface belongs to the instance and can outlive the device, but not the instance.
    expected.push_back({"vkDestroySwapchainKHR", {{"swapchain", created_by(calls, "vkCreateSwapchainKHR")}}});
    expected.push_back({"vkDestroyDevice", {{"device", created_by(calls, "vkCreateDevice")}}});
    expected.push_back({"vkDestroySurfaceKHR", {{"surface", created_by(calls, "vkCreateXlibSurfaceKHR")}}});
    expected.push_back({"vkDestroyInstance", {}});

    // The span starts at the wait itself, which therefore matches the first expected entry.
    expect_calls(std::span(calls).subspan(*wait_idle), expected);
}

// A case names the command, which of its calls fails, counted from 1, and the result to return. So
// vkAllocateMemory@5 is the uniform buffer's, after the depth image and three mesh buffers, and
// vkQueueSubmit@1 is the depth transition while @3 is a frame's. The message ends in the result's
// name without its VK_ prefix.
TEST_F(SkarvTest, StopsWithTheFailedCallsMessage) {
    const FailureCase cases[] = {
        {"vkCreateInstance@1=VK_ERROR_INCOMPATIBLE_DRIVER", "Could not create Instance: ERROR_INCOMPATIBLE_DRIVER"},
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
        {"vkCreateSemaphore@1=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create sempahore: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateSemaphore@2=VK_ERROR_OUT_OF_HOST_MEMORY", "Could not create semaphore: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkCreateGraphicsPipelines@1=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not create graphics pipeline: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@1=VK_ERROR_DEVICE_LOST", "Could not submit depth image layout transition: ERROR_DEVICE_LOST"},
        {"vkAcquireNextImageKHR@3=VK_ERROR_SURFACE_LOST_KHR", "Could not acquire next image: ERROR_SURFACE_LOST_KHR"},
        {"vkFlushMappedMemoryRanges@2=VK_ERROR_OUT_OF_HOST_MEMORY",
         "Could not flush uniform data memory: ERROR_OUT_OF_HOST_MEMORY"},
        {"vkQueueSubmit@3=VK_ERROR_DEVICE_LOST", "Could not submit frame: ERROR_DEVICE_LOST"},
        {"vkQueuePresentKHR@5=VK_ERROR_OUT_OF_DATE_KHR", "Could not present: ERROR_OUT_OF_DATE_KHR"},
        {"vkWaitForFences@4=VK_ERROR_DEVICE_LOST", "Could not wait for fence: ERROR_DEVICE_LOST"},
    };
    expect_stops_with(cases);
}

TEST_F(SkarvTest, StopsWhenTheDeviceCannotBeWaitedForAtShutdown) { expect_stop_at_shutdown_wait(); }

// The star applies the result to every present. VK_SUBOPTIMAL_KHR is a success code in Vulkan, so
// the loop must go on, unlike with VK_ERROR_OUT_OF_DATE_KHR, which ends the program in the cases
// above.
TEST_F(SkarvTest, KeepsPresentingWhenPresentReportsSuboptimal) {
    constexpr std::string_view injections[] = {"vkQueuePresentKHR@*=VK_SUBOPTIMAL_KHR"};
    expect_keeps_rendering_when_suboptimal(injections);
}

// Each pair is the index given, if any, and the device expected. No index means device 0, a
// leading plus sign is accepted, and 2 and 7 both fall back to device 0.
TEST_F(SkarvTest, ChoosesThePhysicalDeviceByIndexAndTheFirstBeyondTheCount) {
    const DeviceIndexCase cases[] = {{std::nullopt, 0}, {"1", 1}, {"+1", 1}, {"2", 0}, {"7", 0}};
    expect_device_choices(cases);
}

// The five numbers are the types expected for the depth image, then the index, vertex, normal and
// uniform memory. In the first case the depth image wants DEVICE_LOCAL: type 2 contains it, but
// the exact type 3 wins. The mesh buffers pass over the cached type 0 for type 1, and the uniform
// buffer, asking for HOST_VISIBLE alone, gets type 4.
TEST_F(SkarvTest, AllocatesFromTheExactMemoryTypeElseAContainingOne) {
    const MemoryCase cases[] = {
        {"exact types everywhere, below them richer ones",
         "types=HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0,HOST_VISIBLE|HOST_COHERENT:0,DEVICE_LOCAL|HOST_VISIBLE:0,"
         "DEVICE_LOCAL:0,HOST_VISIBLE:0",
         {3, 1, 1, 1, 4}},
        {"host-visible memory that is always coherent serves the uniform buffer",
         "types=DEVICE_LOCAL:0,HOST_VISIBLE|HOST_COHERENT:0", {0, 1, 1, 1, 1}},
        {"no exact type at all", "types=DEVICE_LOCAL|HOST_VISIBLE|HOST_COHERENT|HOST_CACHED:0", {0, 0, 0, 0, 0}},
    };
    expect_memory_type_choices(cases);
}

// The depth image is served first, so a table without DEVICE_LOCAL stops there, while one with
// nothing else gets as far as the index buffer.
TEST_F(SkarvTest, StopsWhenNoMemoryTypeHoldsTheRequestedFlags) {
    const FailureCase cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0", "Unable to find suitable memory type for depth image."},
        {"types=DEVICE_LOCAL:0", "Unable to find suitable memory type for the index buffer."},
        // Types the buffers' requirements do not allow count as absent.
        {"types=DEVICE_LOCAL:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0x1",
         "Unable to find suitable memory type for the index buffer."},
    };
    for (const FailureCase& c : cases) {
        // Here the case's first field holds a table of memory types for the layer, not a failing
        // call. No Vulkan call returns an error, so the expected messages carry no result name.
        const ProgramRun run = run_until_stop(layer::environment({.memory_types = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
    }
}

}  // namespace
