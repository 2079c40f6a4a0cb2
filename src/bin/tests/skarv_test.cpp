// End-to-end runs of the baseline program `skarv` on lavapipe under a
// private Xvfb: what it draws, what it prints, that it runs clean under the
// validation layer, that its frame loop does not allocate, and how it stops
// when the loader is missing.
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

constexpr std::string_view TITLE = "Gorlet - skarv";
constexpr std::string_view LOGGER_LINE = "Initializing logger with max level of Trace (static max level: Off)\n";

struct SkarvRun {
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

std::filesystem::path skarv_path() { return gorlet::test::build_dir() / "skarv"; }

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

// One skarv per test, each on an X server of its own.
class SkarvTest : public ::testing::Test {
protected:
    gorlet::test::XvfbServer xvfb = gorlet::test::XvfbServer::start();

    std::vector<EnvVar> base_env(std::vector<EnvVar> extra) const {
        extra.insert(extra.begin(), xvfb.display_env());
        return extra;
    }

    // Starts skarv, lets it run with its window open, asks the window to
    // close as a window manager would and waits for the program to end.
    SkarvRun run_and_close(const RunOptions& options) const {
        auto child = gorlet::test::ChildProcess::spawn(
            {.program = skarv_path(), .env = base_env(options.env), .working_dir = gorlet::test::build_dir()});
        if (!child) {
            ADD_FAILURE() << "cannot start skarv: " << child.error();
            return {};
        }
        SkarvRun run;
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

    // Runs skarv until it ends on its own (a start-up or frame failure).
    SkarvRun run_until_stop(std::vector<EnvVar> env) const {
        auto result = gorlet::test::run_process(
            {.program = skarv_path(), .env = base_env(std::move(env)), .working_dir = gorlet::test::build_dir()},
            120s);
        if (!result) {
            ADD_FAILURE() << "cannot run skarv: " << result.error();
            return {};
        }
        return {result->status, std::move(result->out), std::move(result->err), std::nullopt};
    }
};

std::string describe(const SkarvRun& run) {
    return fmt::format("status: {}\n--- stdout (last 2000 bytes):\n{}\n--- stderr:\n{}", run.status,
                       run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0), run.err);
}

namespace layer = gorlet::test::layer;

// A scratch directory for one test's record files.
class ScratchDir {
public:
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() / fmt::format("skarv_test_{}_{}", ::getpid(), next_++)) {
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
    const auto path = gorlet::test::build_dir() / "skarv_test_screenshot.ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return path;
}

TEST_F(SkarvTest, RendersTheSceneClosesOnRequestAndPrintsItsTimings) {
    const SkarvRun run = run_and_close({.env = {}, .open_for = 1500ms, .capture = true});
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
    // The clear colour fills the top corners, where no object stands.
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{1194u, 5u}}) {
        const auto pixel = image.at(x, y);
        EXPECT_TRUE(is_clear_green(pixel))
            << fmt::format("({}, {}) is ({}, {}, {})", x, y, pixel[0], pixel[1], pixel[2]);
    }
    // The objects stand in a band across the middle: nothing above the
    // farthest row nor below the nearest one, and the outer columns of the
    // grid reach the window's sides.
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

TEST_F(SkarvTest, RunsHundredsOfFramesWithoutValidationMessages) {
    ScratchDir scratch;
    const auto record = scratch.path() / "calls.log";
    auto env = layer::environment({.log = record, .with_validation = true});
    env.push_back({"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"});
    env.push_back({"VK_LOADER_DEBUG", "layer"});
    const SkarvRun run = run_and_close({.env = env, .open_for = 0ms, .record = record, .presents = 300});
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

TEST_F(SkarvTest, FrameLoopDoesNotAllocateAfterItsFirstIteration) {
    const std::filesystem::path counter = SKARV_ALLOC_COUNTER;
    ASSERT_TRUE(std::filesystem::exists(counter)) << counter;
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("skarv_alloc_{}", ::getpid());
    std::filesystem::create_directories(dir);

    std::vector<AllocationCount> counts;
    std::vector<std::uint64_t> iterations;
    for (const std::size_t presents : {30u, 300u}) {
        const auto report = dir / fmt::format("count_{}.txt", presents);
        const auto record = dir / fmt::format("calls_{}.log", presents);
        auto env = layer::environment({.log = record});
        env.push_back({"LD_PRELOAD", counter.string()});
        env.push_back({"GORLET_ALLOC_COUNT_FILE", report.string()});
        const SkarvRun run = run_and_close({.env = env, .open_for = 0ms, .record = record, .presents = presents});
        ASSERT_TRUE(run.status.success()) << describe(run);
        const auto output = gorlet::test::parse_benchmark_output(run.out);
        ASSERT_TRUE(output.has_value()) << output.error();
        ASSERT_LT(output->iterations, 1000u) << "a batch print inside the loop would be measured too";
        counts.push_back(read_allocation_count(report));
        iterations.push_back(output->iterations);
    }
    std::filesystem::remove_all(dir);

    ASSERT_LT(iterations[0] + 200, iterations[1]) << "the two runs must differ in length";
    EXPECT_GT(counts[0].total, 0u) << "the counter saw none of start-up's allocations";
    for (std::size_t run = 0; run < counts.size(); ++run) {
        EXPECT_EQ(counts[run].polls, iterations[run]) << "one event poll per iteration";
        EXPECT_EQ(counts[run].in_loop, 0u) << "run " << run << " allocated in its frame loop";
    }
    EXPECT_EQ(counts[0].total, counts[1].total) << "a longer run allocated more";
}

// --- Start-up failures -----------------------------------------------------

TEST_F(SkarvTest, StopsWithoutALoader) {
    // The system loader cannot be uninstalled for a test; the shim fails
    // every dlopen of its name instead.
    const std::filesystem::path shim = SKARV_HIDE_LOADER;
    ASSERT_TRUE(std::filesystem::exists(shim)) << shim;
    const SkarvRun run = run_until_stop({{"LD_PRELOAD", shim.string()}});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_TRUE(last_line(run.err).starts_with("Could not create entry: ")) << describe(run);
    EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos);
}

// --- Recorded calls and injected results (test layer) ----------------------

std::vector<layer::Call> read_record(const std::filesystem::path& log) {
    auto calls = layer::read_calls(log);
    EXPECT_TRUE(calls.has_value()) << (calls ? "" : calls.error());
    return calls ? std::move(*calls) : std::vector<layer::Call>{};
}

// The handle the n-th call (from 0) of `command` created.
std::uint64_t created_by(const std::vector<layer::Call>& calls, std::string_view command, std::size_t n = 0) {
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

TEST_F(SkarvTest, CreatesItsObjectsInStartUpOrder) {
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const SkarvRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);
    const auto first_acquire = layer::find_call(calls, {"vkAcquireNextImageKHR"});
    ASSERT_TRUE(first_acquire.has_value()) << command_list(calls);

    const auto images = calls[*layer::find_call(calls, {"vkGetSwapchainImagesKHR"}) + 1].created_all();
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

    // The handles tie the steps together: views of the swapchain's images in
    // order, the uniform memory mapped for the run, the mesh memories mapped
    // in index, vertex, normal order, each for exactly its table's size.
    const std::uint64_t device = created_by(calls, "vkCreateDevice");
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(layer::calls_in_order(calls, {{"vkCreateSwapchainKHR", {{"device", device}}},
                                                  {"vkCreateImageView", {{"pCreateInfo.image", images[i]}}}}));
    }
    const std::uint64_t depth_memory = created_by(calls, "vkAllocateMemory", 0);
    const std::uint64_t index_memory = created_by(calls, "vkAllocateMemory", 1);
    const std::uint64_t vertex_memory = created_by(calls, "vkAllocateMemory", 2);
    const std::uint64_t normal_memory = created_by(calls, "vkAllocateMemory", 3);
    const std::uint64_t uniform_memory = created_by(calls, "vkAllocateMemory", 4);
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
    const auto map_size = [&](std::uint64_t memory) {
        const auto at = layer::find_call(calls, {"vkMapMemory", {{"memory", memory}}});
        return at ? std::string(calls[*at].argument("size").value_or("?")) : std::string("no map");
    };
    EXPECT_EQ(map_size(uniform_memory), "128");
    EXPECT_EQ(map_size(index_memory), "6144");
    EXPECT_EQ(map_size(vertex_memory), "6372");
    EXPECT_EQ(map_size(normal_memory), "6372");
}

TEST_F(SkarvTest, DestroysEverythingInShutdownOrder) {
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const SkarvRun run = run_and_close({.env = layer::environment({.log = log}), .open_for = 300ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto calls = read_record(log);

    const auto images = calls[*layer::find_call(calls, {"vkGetSwapchainImagesKHR"}) + 1].created_all();
    ASSERT_GE(images.size(), 2u);
    const auto wait_idle = layer::find_call(calls, {"vkDeviceWaitIdle"});
    ASSERT_TRUE(wait_idle.has_value()) << command_list(calls);
    const std::span<const layer::Call> shutdown = std::span(calls).subspan(*wait_idle);

    using Handles = std::vector<std::pair<std::string_view, std::uint64_t>>;
    std::vector<std::pair<std::string, Handles>> expected = {
        {"vkDeviceWaitIdle", {}},
        {"vkDestroyPipeline", {{"pipeline", created_by(calls, "vkCreateGraphicsPipelines")}}},
        {"vkDestroyPipelineLayout", {{"pipelineLayout", created_by(calls, "vkCreatePipelineLayout")}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 1)}}},
        {"vkDestroyShaderModule", {{"shaderModule", created_by(calls, "vkCreateShaderModule", 0)}}},
        {"vkDestroyDescriptorSetLayout", {{"descriptorSetLayout", created_by(calls, "vkCreateDescriptorSetLayout")}}},
        {"vkDestroyDescriptorPool", {{"descriptorPool", created_by(calls, "vkCreateDescriptorPool")}}},
        {"vkUnmapMemory", {{"memory", created_by(calls, "vkAllocateMemory", 4)}}},
    };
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
    expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", images.size())}}});
    expected.push_back({"vkFreeMemory", {{"memory", created_by(calls, "vkAllocateMemory", 0)}}});
    expected.push_back({"vkDestroyImage", {{"image", created_by(calls, "vkCreateImage")}}});
    for (std::size_t i = 0; i < images.size(); ++i) {
        expected.push_back({"vkDestroyImageView", {{"imageView", created_by(calls, "vkCreateImageView", i)}}});
    }
    expected.push_back({"vkDestroySwapchainKHR", {{"swapchain", created_by(calls, "vkCreateSwapchainKHR")}}});
    expected.push_back({"vkDestroyDevice", {{"device", created_by(calls, "vkCreateDevice")}}});
    expected.push_back({"vkDestroySurfaceKHR", {{"surface", created_by(calls, "vkCreateXlibSurfaceKHR")}}});
    expected.push_back({"vkDestroyInstance", {}});

    ASSERT_EQ(shutdown.size(), expected.size()) << command_list(shutdown);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const layer::Match match{expected[i].first, expected[i].second};
        EXPECT_TRUE(match.matches(shutdown[i])) << "step " << i << ": expected " << expected[i].first
                                                << ", recorded " << shutdown[i].line;
    }
}

struct FailureCase {
    std::string_view inject;
    std::string_view message;
};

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
    for (const FailureCase& c : cases) {
        const SkarvRun run = run_until_stop(layer::environment({.inject = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
        EXPECT_EQ(run.out.find("MARK_BUFFER"), std::string::npos) << c.inject << ": nothing is printed after a stop";
    }
}

TEST_F(SkarvTest, StopsWhenTheDeviceCannotBeWaitedForAtShutdown) {
    const SkarvRun run =
        run_and_close({.env = layer::environment({.inject = "vkDeviceWaitIdle@1=VK_ERROR_DEVICE_LOST"}),
                       .open_for = 300ms});
    EXPECT_EQ(run.status.code, 1) << describe(run);
    EXPECT_EQ(last_line(run.err), "Could not wait for device: ERROR_DEVICE_LOST") << describe(run);
}

TEST_F(SkarvTest, KeepsPresentingWhenPresentReportsSuboptimal) {
    ScratchDir scratch;
    const auto log = scratch.path() / "calls.log";
    const SkarvRun run = run_and_close(
        {.env = layer::environment({.log = log, .inject = "vkQueuePresentKHR@*=VK_SUBOPTIMAL_KHR"}),
         .open_for = 800ms});
    ASSERT_TRUE(run.status.success()) << describe(run);
    const auto output = gorlet::test::parse_benchmark_output(run.out);
    ASSERT_TRUE(output.has_value()) << output.error();
    const auto calls = read_record(log);
    const std::size_t presents = layer::count_calls(calls, {"vkQueuePresentKHR"});
    EXPECT_EQ(presents, output->iterations);
    for (const layer::Call& call : calls) {
        if (call.command == "vkQueuePresentKHR") {
            ASSERT_EQ(call.result, "VK_SUBOPTIMAL_KHR") << call.line;
        }
    }
    EXPECT_GT(presents, 10u);
}

struct DeviceIndexCase {
    std::optional<std::string> index;
    std::size_t chosen;
};

TEST_F(SkarvTest, ChoosesThePhysicalDeviceByIndexAndTheFirstBeyondTheCount) {
    // Two physical devices: lavapipe's driver listed twice.
    const char* driver = std::getenv("VK_DRIVER_FILES");
    ASSERT_NE(driver, nullptr);
    ScratchDir scratch;
    const auto second_driver = scratch.path() / "lvp_again.json";
    std::filesystem::copy_file(driver, second_driver);
    const std::string two_drivers = fmt::format("{}:{}", driver, second_driver.string());

    const DeviceIndexCase cases[] = {{std::nullopt, 0}, {"1", 1}, {"+1", 1}, {"2", 0}, {"7", 0}};
    for (const DeviceIndexCase& c : cases) {
        const auto log = scratch.path() / fmt::format("calls_{}.log", c.index.value_or("unset"));
        auto env = layer::environment({.log = log});
        env.push_back({"VK_DRIVER_FILES", two_drivers});
        env.push_back({"BK_GORLET_DEVICE_INDEX", c.index});
        const SkarvRun run = run_and_close({.env = env, .open_for = 200ms});
        const std::string name = fmt::format("BK_GORLET_DEVICE_INDEX={}", c.index.value_or("(unset)"));
        ASSERT_TRUE(run.status.success()) << name << "\n" << describe(run);
        const auto calls = read_record(log);
        // The devices as the program saw them: the last enumeration before
        // the device was created.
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
    for (const MemoryCase& c : cases) {
        ScratchDir scratch;
        const auto log = scratch.path() / "calls.log";
        const SkarvRun run = run_and_close(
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

TEST_F(SkarvTest, StopsWhenNoMemoryTypeHoldsTheRequestedFlags) {
    const FailureCase cases[] = {
        {"types=HOST_VISIBLE|HOST_COHERENT:0", "Unable to find suitable memory type for depth image."},
        {"types=DEVICE_LOCAL:0", "Unable to find suitable memory type for the index buffer."},
        // Types the buffers' requirements do not allow count as absent.
        {"types=DEVICE_LOCAL:0,HOST_VISIBLE|HOST_COHERENT:0;bits=0x1",
         "Unable to find suitable memory type for the index buffer."},
    };
    for (const FailureCase& c : cases) {
        const SkarvRun run = run_until_stop(layer::environment({.memory_types = std::string(c.inject)}));
        EXPECT_EQ(run.status.code, 1) << c.inject << "\n" << describe(run);
        EXPECT_EQ(last_line(run.err), c.message) << c.inject << "\n" << describe(run);
    }
}

}  // namespace
