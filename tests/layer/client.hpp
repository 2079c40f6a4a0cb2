// Client of the project's Vulkan test layer (VK_LAYER_GORLET_test): the
// environment that puts it in front of the driver, its run-time settings in
// this process, and its record read back as calls.
//
// Record lines look like
//   vkCreateFence device=0x5581... pCreateInfo.flags=0x0 -> VK_SUCCESS out=0x5581...
//   vkQueueSubmit queue=0x... submitCount=1 pSubmits[0].pCommandBuffers=0x... fence=0x... -> VK_SUCCESS
//   vkAllocateMemory device=0x... -> VK_ERROR_OUT_OF_DEVICE_MEMORY out=0x0 injected=skip
// Handles are hexadecimal, lists are comma separated. They are the
// application's own, except VkPhysicalDevice: the layer sees the loader's
// handle below its trampoline. The record also holds the calls the loader
// makes by itself (e.g. the count query before vkEnumeratePhysicalDevices,
// property queries during vkCreateDevice), and injections count those too.
#pragma once

#include "tests/layer/handle_value.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace gorlet::test::layer {

inline constexpr std::string_view layer_name = "VK_LAYER_GORLET_test";
inline constexpr std::string_view validation_layer_name = "VK_LAYER_KHRONOS_validation";

// The built layer library and the directory holding its manifest.
std::filesystem::path library_path();
std::filesystem::path manifest_dir();

struct Settings {
    // Record file, appended to; empty: no record.
    std::filesystem::path log = {};
    // Injections, ";"-separated "<command>@<n>=<result>" (n-th call, from 1)
    // or "<command>@*=<result>" (every call), e.g.
    // "vkQueuePresentKHR@10=VK_ERROR_OUT_OF_DATE_KHR;vkAllocateMemory@*=VK_ERROR_OUT_OF_DEVICE_MEMORY".
    std::string inject = {};
    // Made-up memory types, "types=<flag>|<flag>:<heap>,...[;bits=<mask>]",
    // e.g. "types=HOST_VISIBLE|HOST_COHERENT:0,DEVICE_LOCAL:0"; empty: the device's own.
    std::string memory_types = {};
    // Also enable the Khronos validation layer, below this one.
    bool with_validation = false;
};

// The variables that enable the layer with these settings in a child
// process. Settings left empty remove the variable, so nothing leaks in from
// this process's environment.
std::vector<EnvVar> environment(const Settings& settings);

// The environment of a child's run with the validation layer below this one
// (`with_validation` is set for it), reporting all it can find:
// synchronisation validation with its checks across submits, from a
// settings file written into `dir`; none of this process's own enables; and
// the loader's report of its layers on standard error, which shows that the
// validation layer was in the chain.
[[nodiscard]] std::expected<std::vector<EnvVar>, std::string> validation_environment(Settings settings,
                                                                                     const std::filesystem::path& dir);

// The validation layer's marks of a finding ("Validation Error", "VUID-",
// "SYNC-HAZARD", ...) that occur in `text`.
[[nodiscard]] std::vector<std::string_view> validation_findings(std::string_view text);

// Enables the layer in this process: sets the loader's variables (read at
// each vkCreateInstance, so call this before the first one), loads the layer
// library and applies the settings at once. Calling it again replaces the
// settings and restarts the call counts.
[[nodiscard]] std::expected<void, std::string> enable_in_process(const Settings& settings);

// Run-time settings of the layer loaded by enable_in_process. Setting the
// injections restarts the per-command call counts, so "@2" means the second
// call from now on.
[[nodiscard]] std::expected<void, std::string> set_injections(std::string_view setting);
[[nodiscard]] std::expected<void, std::string> clear_injections();
[[nodiscard]] std::expected<void, std::string> set_memory_types(std::string_view setting);
[[nodiscard]] std::expected<void, std::string> clear_memory_types();
[[nodiscard]] std::expected<void, std::string> set_log(const std::filesystem::path& log);

struct Field {
    std::string key;
    std::string value;
};

enum class Injection {
    none,
    skipped,   // the driver was not called
    replaced,  // the driver was called and its result replaced
};

// One recorded call.
struct Call {
    std::string line;
    std::string command;
    std::vector<Field> arguments;
    // The result of a command that returns a VkResult, e.g. "VK_SUCCESS".
    std::optional<std::string> result;
    std::vector<Field> outputs;
    Injection injection = Injection::none;
    // The driver's own result when an injection replaced it.
    std::optional<std::string> driver_result;

    [[nodiscard]] std::optional<std::string_view> argument(std::string_view key) const;
    [[nodiscard]] std::optional<std::string_view> output(std::string_view key) const;
    // The handle(s) of an argument such as "device", "fence" or "pSubmits[0].pCommandBuffers".
    [[nodiscard]] std::optional<uint64_t> handle(std::string_view key) const;
    [[nodiscard]] std::vector<uint64_t> handles(std::string_view key) const;
    // The handle(s) the call created ("out"); none when it failed.
    [[nodiscard]] std::optional<uint64_t> created() const;
    [[nodiscard]] std::vector<uint64_t> created_all() const;
};

[[nodiscard]] std::expected<Call, std::string> parse_call(std::string_view line);
// All calls in the record file, in call order; a missing file is an empty record.
[[nodiscard]] std::expected<std::vector<Call>, std::string> read_calls(const std::filesystem::path& log);
// Empties the record file; the layer keeps appending to it.
[[nodiscard]] std::expected<void, std::string> clear_calls(const std::filesystem::path& log);

// A call of this command whose named arguments (or "out") include these handles.
struct Match {
    std::string_view command;
    std::vector<std::pair<std::string_view, uint64_t>> handles = {};

    [[nodiscard]] bool matches(const Call& call) const;
};

[[nodiscard]] std::optional<std::size_t> find_call(std::span<const Call> calls, const Match& match, std::size_t from = 0);
[[nodiscard]] std::size_t count_calls(std::span<const Call> calls, const Match& match);
// Each match is found after the one before it (other calls may lie between).
[[nodiscard]] ::testing::AssertionResult calls_in_order(std::span<const Call> calls, std::span<const Match> order);
[[nodiscard]] ::testing::AssertionResult calls_in_order(std::span<const Call> calls, std::initializer_list<Match> order);

}  // namespace gorlet::test::layer
