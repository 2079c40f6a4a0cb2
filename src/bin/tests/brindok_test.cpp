// End-to-end runs of the wrapper benchmark `brindok` on lavapipe under a
// private Xvfb: what it draws and prints, the Vulkan calls the library makes
// for it (start-up, frame and shutdown order), that it runs clean under the
// validation layer, that its frame loop does not allocate, and how it stops
// on failures injected by the test layer.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/layer/client.hpp"
#include "tests/support/bench_output.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/close_window/x11_window.hpp"

namespace {

using namespace std::chrono_literals;
using gorlet::test::EnvVar;
namespace layer = gorlet::test::layer;

constexpr std::string_view TITLE = "Gorlet - Brindok";
constexpr std::string_view LOGGER_LINE = "Initializing logger with max level of Trace (static max level: Off)\n";

struct BrindokRun {
    gorlet::test::ExitStatus status;
    std::string out;
    std::string err;
    std::optional<gorlet::test::RgbImage> screenshot;
};

struct RunOptions {
    std::vector<EnvVar> env;
    // How long the window is left open once it appeared.
    std::chrono::milliseconds open_for = 1000ms;
    // When set, the window is left open until the test layer's record (this
    // file) shows this many presents, and then for `open_for`.
    std::filesystem::path record = {};
    std::size_t presents = 0;
    // Capture the window's pixels just before the close request.
    bool capture = false;
};

std::filesystem::path brindok_path() { return gorlet::test::build_dir() / "brindok"; }

// Waits until the layer's record shows `presents` calls of vkQueuePresentKHR.
bool wait_for_presents(const gorlet::test::ChildProcess& child, const std::filesystem::path& record,
                       std::size_t presents) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::size_t seen = 0;
    std::string line;
    std::ifstream file;
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
        if (!file.is_open()) file.open(record);
        // Reads on from where the last look stopped; a partly written last
        // line is read again next time.
        while (file.is_open()) {
            const auto at = file.tellg();
            if (!std::getline(file, line) || file.eof()) {
                file.clear();
                file.seekg(at);
                break;
            }
            if (line.starts_with("vkQueuePresentKHR ")) ++seen;
        }
        if (seen >= presents) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// One brindok per test, each on an X server of its own.
class BrindokTest : public ::testing::Test {
protected:
    gorlet::test::XvfbServer xvfb = gorlet::test::XvfbServer::start();

    std::vector<EnvVar> base_env(std::vector<EnvVar> extra) const {
        extra.insert(extra.begin(), xvfb.display_env());
        return extra;
    }

    // Starts brindok, lets it run with its window open, asks the window to
    // close as a window manager would and waits for the program to end.
    BrindokRun run_and_close(const RunOptions& options) const {
        auto child = gorlet::test::ChildProcess::spawn(
            {.program = brindok_path(), .env = base_env(options.env), .working_dir = gorlet::test::build_dir()});
        if (!child) {
            ADD_FAILURE() << "cannot start brindok: " << child.error();
            return {};
        }
        BrindokRun run;
        auto x11 = gorlet::test::X11Connection::open(xvfb.display());
        EXPECT_TRUE(x11.has_value()) << (x11 ? "" : x11.error());
        if (x11) {
            const auto window = x11->find_window(TITLE, 30s);
            EXPECT_TRUE(window.has_value()) << (window ? "" : window.error()) << "\nstderr:\n"
                                            << child->stderr_text();
            if (window) {
                if (options.presents > 0) {
                    EXPECT_TRUE(wait_for_presents(*child, options.record, options.presents))
                        << "fewer than " << options.presents << " presents\nstderr:\n" << child->stderr_text();
                }
                std::this_thread::sleep_for(options.open_for);
                if (options.capture) {
                    auto image = x11->capture(*window);
                    EXPECT_TRUE(image.has_value()) << (image ? "" : image.error());
                    if (image) run.screenshot = std::move(*image);
                }
                const auto closed = x11->send_close_request(*window);
                EXPECT_TRUE(closed.has_value()) << (closed ? "" : closed.error());
            }
        }
        run.status = child->wait(120s);
        run.out = child->stdout_text();
        run.err = child->stderr_text();
        return run;
    }

    // Runs brindok until it ends on its own (a start-up or frame failure).
    BrindokRun run_until_stop(std::vector<EnvVar> env) const {
        auto result = gorlet::test::run_process(
            {.program = brindok_path(), .env = base_env(std::move(env)), .working_dir = gorlet::test::build_dir()},
            120s);
        if (!result) {
            ADD_FAILURE() << "cannot run brindok: " << result.error();
            return {};
        }
        return {result->status, std::move(result->out), std::move(result->err), std::nullopt};
    }
};

std::string describe(const BrindokRun& run) {
    return fmt::format("status: {}\n--- stdout (last 2000 bytes):\n{}\n--- stderr:\n{}", run.status,
                       run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0), run.err);
}

// A scratch directory for one test's record files.
class ScratchDir {
public:
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() / fmt::format("brindok_test_{}_{}", ::getpid(), next_++)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

// The last line the program wrote to standard error.
std::string last_line(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const auto start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::vector<layer::Call> read_record(const std::filesystem::path& log) {
    auto calls = layer::read_calls(log);
    EXPECT_TRUE(calls.has_value()) << (calls ? "" : calls.error());
    return calls ? std::move(*calls) : std::vector<layer::Call>{};
}

// The handle the n-th call (from 0) of `command` created.
std::uint64_t created_by(std::span<const layer::Call> calls, std::string_view command, std::size_t n = 0) {
    std::size_t seen = 0;
    for (const layer::Call& call : calls) {
        if (call.command == command && seen++ == n) {
            const auto handle = call.created();
            EXPECT_TRUE(handle.has_value()) << call.line;
            return handle.value_or(0);
        }
    }
    ADD_FAILURE() << "no call " << n << " of " << command;
    return 0;
}

std::string command_list(std::span<const layer::Call> calls) {
    std::string text;
    for (const layer::Call& call : calls) text += call.line + "\n";
    return text;
}

// The swapchain's images, as the driver returned them.
std::vector<std::uint64_t> swapchain_images(std::span<const layer::Call> calls) {
    std::vector<std::uint64_t> images;
    for (const layer::Call& call : calls) {
        if (call.command == "vkGetSwapchainImagesKHR" && !call.created_all().empty()) images = call.created_all();
    }
    return images;
}

// Compares recorded calls step by step with the expected commands and
// handles.
using Handles = std::vector<std::pair<std::string_view, std::uint64_t>>;
using Expected = std::vector<std::pair<std::string, Handles>>;

void expect_calls(std::span<const layer::Call> recorded, const Expected& expected) {
    ASSERT_EQ(recorded.size(), expected.size()) << command_list(recorded);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const layer::Match match{expected[i].first, expected[i].second};
        EXPECT_TRUE(match.matches(recorded[i]))
            << "step " << i << ": expected " << expected[i].first << ", recorded " << recorded[i].line;
    }
}

// --- Rendering -------------------------------------------------------------

// The clear colour (0, 0.5, 0) as the sRGB swapchain format stores it.
constexpr std::array<int, 3> CLEAR_GREEN{0, 188, 0};

bool is_clear_green(std::array<std::uint8_t, 3> pixel) {
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(pixel[channel] - CLEAR_GREEN[channel]) > 6) return false;
    }
    return true;
}

// Keeps a screenshot that failed its checks for a look (binary PPM).
std::filesystem::path save_screenshot(const gorlet::test::RgbImage& image) {
    const auto path = gorlet::test::build_dir() / "brindok_test_screenshot.ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return path;
}

// The same picture as the baseline's: the same checks as its screenshot test.
TEST_F(BrindokTest, RendersTheSceneClosesOnRequestAndPrintsItsTimings) {
    const BrindokRun run = run_and_close({.env = {}, .open_for = 1500ms, .capture = true});
    ASSERT_TRUE(run.status.success()) << describe(run);
    EXPECT_EQ(run.err, LOGGER_LINE);

    const auto output = gorlet::test::parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error() << "\n" << describe(run);
    EXPECT_GT(output->iterations, 10u);
    EXPECT_EQ(output->record_count(), output->iterations);
    EXPECT_LT(output->iterations, 1000u);
    EXPECT_EQ(output->batches.size(), 1u) << "records below 1000 are printed once, at the end";

    ASSERT_TRUE(run.screenshot.has_value());
    const gorlet::test::RgbImage& image = *run.screenshot;
    ASSERT_EQ(image.width, 1200u);
    ASSERT_EQ(image.height, 675u);
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{1194u, 5u}}) {
        const auto pixel = image.at(x, y);
        EXPECT_TRUE(is_clear_green(pixel))
            << fmt::format("({}, {}) is ({}, {}, {})", x, y, pixel[0], pixel[1], pixel[2]);
    }
    std::size_t drawn = 0;
    std::size_t drawn_outside_band = 0;
    std::array<std::size_t, 3> drawn_in_columns{};  // left edge, centre, right edge
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (is_clear_green(image.at(x, y))) continue;
            ++drawn;
            if (y < image.height / 7 || y > image.height * 6 / 7) ++drawn_outside_band;
            if (x < image.width / 10) ++drawn_in_columns[0];
            if (x > image.width * 9 / 20 && x < image.width * 11 / 20) ++drawn_in_columns[1];
            if (x > image.width * 9 / 10) ++drawn_in_columns[2];
        }
    }
    const double drawn_fraction = static_cast<double>(drawn) / (static_cast<double>(image.width) * image.height);
    EXPECT_GT(drawn_fraction, 0.1) << "objects cover too little of the window";
    EXPECT_LT(drawn_fraction, 0.6) << "the clear colour is missing";
    EXPECT_EQ(drawn_outside_band, 0u) << "pixels drawn above or below the object grid";
    for (const std::size_t column : drawn_in_columns) {
        EXPECT_GT(column, 1000u) << "a column of the object grid is missing";
    }
    if (HasFailure()) ADD_FAILURE() << "screenshot kept in " << save_screenshot(image);
}

// --- Validation ------------------------------------------------------------

TEST_F(BrindokTest, RunsHundredsOfFramesWithoutValidationMessages) {
    ScratchDir scratch;
    const auto record = scratch.path() / "calls.log";
    auto env = layer::environment({.log = record, .with_validation = true});
    env.push_back({"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"});
    env.push_back({"VK_LOADER_DEBUG", "layer"});
    const BrindokRun run = run_and_close({.env = env, .open_for = 0ms, .record = record, .presents = 300});
    ASSERT_TRUE(run.status.success()) << describe(run);
    // The loader's own report proves the layer really was in the chain.
    EXPECT_NE(run.err.find("VK_LAYER_KHRONOS_validation"), std::string::npos) << describe(run);
    for (const std::string_view marker : {"Validation Error", "Validation Warning", "VUID-", "SYNC-HAZARD"}) {
        EXPECT_EQ(run.out.find(marker), std::string::npos) << marker << "\n" << describe(run);
        EXPECT_EQ(run.err.find(marker), std::string::npos) << marker << "\n" << describe(run);
    }
    const auto output = gorlet::test::parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_GE(output->iterations, 300u);
}

// --- Allocation ------------------------------------------------------------

struct AllocationCount {
    unsigned long long total = 0;
    unsigned long long in_loop = 0;
    unsigned long long polls = 0;
};

AllocationCount read_allocation_count(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    AllocationCount count;
    EXPECT_EQ(std::sscanf(line.c_str(), "allocations=%llu in_loop=%llu polls=%llu", &count.total, &count.in_loop,
                          &count.polls),
              3)
        << "counter report: '" << line << "'";
    return count;
}

// The library is linked into the program, so the counter sees its
// allocations too: the wrapped acquire, mapping, submit, present and fence
// calls must not allocate either.
TEST_F(BrindokTest, FrameLoopDoesNotAllocateAfterItsFirstIteration) {
    const std::filesystem::path counter = BRINDOK_ALLOC_COUNTER;
    ASSERT_TRUE(std::filesystem::exists(counter)) << counter;
    ScratchDir scratch;

    std::vector<AllocationCount> counts;
    std::vector<std::uint64_t> iterations;
    for (const std::size_t presents : {30u, 300u}) {
        const auto report = scratch.path() / fmt::format("count_{}.txt", presents);
        const auto record = scratch.path() / fmt::format("calls_{}.log", presents);
        auto env = layer::environment({.log = record});
        env.push_back({"LD_PRELOAD", counter.string()});
        env.push_back({"GORLET_ALLOC_COUNT_FILE", report.string()});
        const BrindokRun run = run_and_close({.env = env, .open_for = 0ms, .record = record, .presents = presents});
        ASSERT_TRUE(run.status.success()) << describe(run);
        const auto output = gorlet::test::parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error();
        ASSERT_LT(output->iterations, 1000u) << "a batch print inside the loop would be measured too";
        counts.push_back(read_allocation_count(report));
        iterations.push_back(output->iterations);
    }

    ASSERT_LT(iterations[0] + 200, iterations[1]) << "the two runs must differ in length";
    EXPECT_GT(counts[0].total, 0u) << "the counter saw none of start-up's allocations";
    for (std::size_t run = 0; run < counts.size(); ++run) {
        EXPECT_EQ(counts[run].polls, iterations[run]) << "one event poll per iteration";
        EXPECT_EQ(counts[run].in_loop, 0u) << "run " << run << " allocated in its frame loop";
    }
    EXPECT_EQ(counts[0].total, counts[1].total) << "a longer run allocated more";
}

// --- Recorded calls --------------------------------------------------------

TEST_F(BrindokTest, CreatesItsObjectsInStartUpOrder) {
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const BrindokRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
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
    const std::set<std::string, std::less<>> own_commands(expected.begin(), expected.end());
    const auto is_query = [](std::string_view command) {
        return command.starts_with("vkEnumerate") || command.starts_with("vkGetPhysicalDevice") ||
               command == "vkGetSwapchainImagesKHR";
    };
    std::vector<std::string> start_up;
    for (std::size_t i = 0; i < *first_acquire; ++i) {
        const std::string& command = calls[i].command;
        if (!own_commands.contains(command)) continue;
        if (is_query(command) && !start_up.empty() && start_up.back() == command) continue;
        start_up.push_back(command);
    }
    EXPECT_EQ(start_up, expected) << command_list(std::span(calls).first(*first_acquire));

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
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const BrindokRun run =
        run_and_close({.env = layer::environment({.log = log}), .open_for = 0ms, .record = log, .presents = 20});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    const auto output = gorlet::test::parse_benchmark_output(run.out);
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

// The program lets go of its owners in its fixed order; each object then
// goes before the objects it was made from, and the instance last.
TEST_F(BrindokTest, DestroysEverythingInShutdownOrder) {
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const BrindokRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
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
    const std::filesystem::path shim = BRINDOK_HIDE_LOADER;
    ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
    const BrindokRun run = run_until_stop({{"LD_PRELOAD", shim.string()}});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_TRUE(last_line(run.err).starts_with("Could not create entry: LibraryLoadError(")) << describe(run);
    EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos);
}

struct FailureCase {
    std::string_view inject;
    std::string_view message;
};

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
    for (const FailureCase& c : cases) {
        const BrindokRun run = run_until_stop(layer::environment({.inject = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
        EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos) << c.inject << ": nothing is printed after a stop";
    }
}

TEST_F(BrindokTest, StopsWhenTheDeviceCannotBeWaitedForAtShutdown) {
    const BrindokRun run =
        run_and_close({.env = layer::environment({.inject = "vkDeviceWaitIdle@1=VK_ERROR_DEVICE_LOST"}),
                       .open_for = 300ms});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(last_line(run.err), "Could not wait for device: ERROR_DEVICE_LOST") << describe(run);
    EXPECT_EQ(run.out.find("iterations/"), std::string::npos) << "no summary after a stop\n" << describe(run);
}

// A suboptimal swapchain is used as it is: the acquired index is rendered
// and presented, and the loop goes on.
TEST_F(BrindokTest, KeepsRenderingWhenAcquireOrPresentReportsSuboptimal) {
    for (const std::string_view inject :
         {"vkQueuePresentKHR@*=VK_SUBOPTIMAL_KHR", "vkAcquireNextImageKHR@*=VK_SUBOPTIMAL_KHR"}) {
        ScratchDir scratch;
        const auto log = scratch.path() / "calls.log";
        const BrindokRun run =
            run_and_close({.env = layer::environment({.log = log, .inject = std::string(inject)}), .open_for = 800ms});
        ASSERT_TRUE(run.status.success()) << inject << "\n" << describe(run);
        const auto output = gorlet::test::parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error();
        const auto calls = read_record(log);
        const std::string_view command = inject.substr(0, inject.find('@'));
        std::size_t suboptimal = 0;
        for (const layer::Call& call : calls) {
            if (call.command == command && call.result == "VK_SUBOPTIMAL_KHR") ++suboptimal;
        }
        EXPECT_EQ(suboptimal, output->iterations) << inject;
        EXPECT_EQ(layer::count_calls(calls, {"vkQueuePresentKHR"}), output->iterations) << inject;
        EXPECT_GT(output->iterations, 10u) << inject;
    }
}

// --- Device and memory choice ----------------------------------------------

struct DeviceIndexCase {
    std::optional<std::string> index;
    std::size_t chosen;
};

TEST_F(BrindokTest, ChoosesThePhysicalDeviceByIndexAndTheFirstBeyondTheCount) {
    // Two physical devices: lavapipe's driver listed twice.
    const char* driver = std::getenv("VK_DRIVER_FILES");
    ASSERT_NE(driver, nullptr);
    ScratchDir scratch;
    const auto second_driver = scratch.path() / "lvp_again.json";
    std::filesystem::copy_file(driver, second_driver);
    const std::string two_drivers = fmt::format("{}:{}", driver, second_driver.string());

    const DeviceIndexCase cases[] = {{std::nullopt, 0}, {"1", 1}, {"5", 0}};
    for (const DeviceIndexCase& c : cases) {
        const auto log = scratch.path() / fmt::format("calls_{}.log", c.index.value_or("unset"));
        auto env = layer::environment({.log = log});
        env.push_back({"VK_DRIVER_FILES", two_drivers});
        env.push_back({"BK_GORLET_DEVICE_INDEX", c.index});
        const BrindokRun run = run_and_close({.env = env, .open_for = 200ms});
        const std::string name = fmt::format("BK_GORLET_DEVICE_INDEX={}", c.index.value_or("(unset)"));
        ASSERT_TRUE(run.status.success()) << name << "\n" << describe(run);
        const auto calls = read_record(log);
        const auto create_device = layer::find_call(calls, {"vkCreateDevice"});
        ASSERT_TRUE(create_device.has_value()) << name;
        std::vector<std::uint64_t> devices;
        for (std::size_t i = 0; i < *create_device; ++i) {
            if (calls[i].command == "vkEnumeratePhysicalDevices" && !calls[i].created_all().empty()) {
                devices = calls[i].created_all();
            }
        }
        ASSERT_EQ(devices.size(), 2u) << name << "\n" << command_list(calls);
        EXPECT_EQ(calls[*create_device].handle("physicalDevice"), devices[c.chosen]) << name;
    }
}

// Memory types a device might report, made up by the test layer on top of
// lavapipe's single all-purpose type.
struct MemoryCase {
    std::string_view name;
    std::string_view types;
    // Expected type of the depth, index, vertex, normal and uniform memory.
    std::array<int, 5> chosen;
};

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
    for (const MemoryCase& c : cases) {
        ScratchDir scratch;
        const auto log = scratch.path() / "calls.log";
        const BrindokRun run = run_and_close(
            {.env = layer::environment({.log = log, .memory_types = std::string(c.types)}), .open_for = 200ms});
        ASSERT_TRUE(run.status.success()) << c.name << "\n" << describe(run);
        const auto calls = read_record(log);
        std::vector<int> chosen;
        for (const layer::Call& call : calls) {
            if (call.command == "vkAllocateMemory") {
                chosen.push_back(std::stoi(std::string(call.argument("pAllocateInfo.memoryTypeIndex").value_or("-1"))));
            }
        }
        EXPECT_EQ(chosen, std::vector<int>(c.chosen.begin(), c.chosen.end())) << c.name << "\n" << command_list(calls);
    }
}

TEST_F(BrindokTest, StopsWhenNoMemoryTypeHoldsTheRequestedFlags) {
    const FailureCase cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0", "Could not create depth image: AllocationError(NoSuitableMemoryType)"},
        {"types=DEVICE_LOCAL:0", "Could not create index buffer: AllocationError(NoSuitableMemoryType)"},
    };
    for (const FailureCase& c : cases) {
        const BrindokRun run = run_until_stop(layer::environment({.memory_types = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
    }
}

}  // namespace
