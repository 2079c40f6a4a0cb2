// The test layer enabled through the environment of a child process, as the
// program tests use it.
#include "tests/layer/client.hpp"
#include "tests/support/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <unistd.h>

namespace gorlet::test::layer {
namespace {

using namespace std::chrono_literals;

// Gives each test its own log path, made of the process id and the test name, so that test
// processes running side by side do not mix their records. The file is removed before the test as
// well, because an earlier process may have had the same id.
class LayerEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        log_ = std::filesystem::temp_directory_path() / fmt::format("gorlet_layer_env_{}_{}.log", ::getpid(), info->name());
        std::filesystem::remove(log_);
    }
    void TearDown() override { std::filesystem::remove(log_); }

    // A log that cannot be read fails the test without stopping it and yields an empty list, so
    // the caller's own checks still run.
    std::vector<Call> record() const {
        auto calls = read_calls(log_);
        EXPECT_TRUE(calls.has_value()) << calls.error();
        return calls ? std::move(*calls) : std::vector<Call>{};
    }

    std::filesystem::path log_;
};

std::string describe(const ProcessResult& r) {
    return fmt::format("{}\nstdout:\n{}\nstderr:\n{}", r.status, r.out, r.err);
}

TEST_F(LayerEnvironmentTest, InjectsAndRecordsInAChildBesideValidation) {
    // The @2 picks the child's second vkAllocateMemory; the first and third must reach the driver.
    const Settings settings{.log = log_, .inject = "vkAllocateMemory@2=VK_ERROR_OUT_OF_DEVICE_MEMORY", .with_validation = true};
    const auto run = run_process({.program = GORLET_LAYER_PROBE, .env = environment(settings)}, 120s);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_TRUE(run->status.success()) << describe(*run);
    // The middle value, -2, is VK_ERROR_OUT_OF_DEVICE_MEMORY as a number.
    EXPECT_EQ(run->out, "vkAllocateMemory 0\nvkAllocateMemory -2\nvkAllocateMemory 0\nvalidation errors 0\n") << describe(*run);

    const auto calls = record();
    // Holds pointers into calls, so that vector must not change while they are in use.
    std::vector<const Call*> allocations;
    for (const Call& call : calls)
        if (call.command == "vkAllocateMemory") allocations.push_back(&call);
    ASSERT_EQ(allocations.size(), 3u);
    EXPECT_EQ(allocations[0]->injection, Injection::none);
    EXPECT_EQ(allocations[1]->injection, Injection::skipped);
    EXPECT_EQ(allocations[2]->injection, Injection::none);
    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateInstance"}, {"vkCreateDevice"}, {"vkDestroyDevice"}, {"vkDestroyInstance"}}));
}

TEST_F(LayerEnvironmentTest, BadInjectionStopsTheChildWithTheReason) {
    // The word first is not an occurrence number. The child has to abort before it prints an
    // allocation, with a message that names both the variable and the part that is wrong.
    const auto run = run_process(
        {.program = GORLET_LAYER_PROBE, .env = environment({.inject = "vkAllocateMemory@first=VK_ERROR_OUT_OF_DEVICE_MEMORY"})}, 120s);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->status.signal, SIGABRT) << describe(*run);
    EXPECT_NE(run->err.find("GORLET_LAYER_INJECT"), std::string::npos) << describe(*run);
    EXPECT_NE(run->err.find("occurrence"), std::string::npos) << describe(*run);
    EXPECT_EQ(run->out.find("vkAllocateMemory"), std::string::npos) << describe(*run);
}

TEST_F(LayerEnvironmentTest, KilledChildLeavesEveryLineItRecorded) {
    auto child = ChildProcess::spawn({.program = GORLET_LAYER_PROBE, .args = {"wait"}, .env = environment({.log = log_})});
    ASSERT_TRUE(child.has_value()) << child.error();
    // The child is killed after it reports ready, so that it has made its calls by then. SIGKILL
    // cannot be caught and no exit code runs, so what the log holds must have been written while
    // the calls were made.
    ASSERT_TRUE(child->wait_for_stdout("ready", 120s)) << child->stderr_text();
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(10s).signal, SIGKILL);

    const auto calls = record();
    EXPECT_TRUE(calls_in_order(calls, {{"vkCreateInstance"}, {"vkCreateDevice"}, {"vkCreateFence"}}));
    const auto fence = find_call(calls, {"vkCreateFence"});
    ASSERT_TRUE(fence.has_value());
    EXPECT_EQ(calls[*fence].result, "VK_SUCCESS");
    // A missing output counts as 0 here and fails the check in the same way as a null handle.
    EXPECT_NE(calls[*fence].created().value_or(0), 0u);
}

}  // namespace
}  // namespace gorlet::test::layer
