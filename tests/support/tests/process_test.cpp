/*
 * Exercises `ChildProcess` and `run_process` with ordinary shell commands: what the child is
 * given, where its output goes, and how its end is reported. Most tests run a command to its end
 * and look at the result, while the signal test drives a live child step by step. The commands are
 * chosen so that a fault shows as a wrong status or text, or as a wait that runs out.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/process.hpp"

namespace gorlet::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, PassesArgumentsEnvironmentAndWorkingDirAndSeparatesStreams) {
    ::setenv("GORLET_TEST_REMOVED", "still here", 1);
    // The "sh" after the script becomes `$0`, so "first argument" is `$1`. `${NAME-unset}` prints
    // "unset" only for a variable that does not exist, which tells removing it from setting it to
    // nothing.
    auto result = run_process({.program = "sh",
                               .args = {"-c", "echo \"$1\"; echo err >&2; echo \"$FOO|${GORLET_TEST_REMOVED-unset}\"; "
                                              "pwd; exit 3",
                                        "sh", "first argument"},
                               .env = {{"FOO", "bar"}, {"GORLET_TEST_REMOVED", std::nullopt}},
                               .working_dir = "/tmp"},
                              10s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status.code, 3);
    EXPECT_FALSE(result->status.success());
    EXPECT_EQ(result->out, "first argument\nbar|unset\n/tmp\n");
    EXPECT_EQ(result->err, "err\n");
}

TEST(ChildProcess, SendsStandardOutputWhereAsked) {
    // The child writes a line after a moment, so that a reader closed at the
    // start is surely gone; SIGPIPE is at its default even when this process
    // ignores it.
    ::signal(SIGPIPE, SIG_IGN);
    // `code` and `signal` exclude each other: a child either exits or is ended by a signal.
    struct Case {
        StdoutTo to;
        std::optional<int> code;
        std::optional<int> signal;
        std::string_view err;
    };
    const Case cases[] = {
        {{StdoutTo::closed}, 1, std::nullopt, "Bad file descriptor"},
        {{StdoutTo::file, "/dev/full"}, 1, std::nullopt, "No space left on device"},
        {{StdoutTo::gone_reader}, std::nullopt, SIGPIPE, ""},
    };
    for (const Case& c : cases) {
        // `exec` puts cat in the shell's place, so the status is cat's own. A shell that stayed as
        // its parent would report the SIGPIPE as exit code 128 + 13 = 141.
        auto result = run_process({.program = "sh", .args = {"-c", "sleep 0.2; exec cat /proc/version"}, .stdout_to = c.to}, 10s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status.code, c.code) << c.to.kind;
        EXPECT_EQ(result->status.signal, c.signal) << c.to.kind;
        EXPECT_EQ(result->out, "") << c.to.kind;
        EXPECT_NE(result->err.find(c.err), std::string::npos) << c.to.kind << ": " << result->err;
    }
    ::signal(SIGPIPE, SIG_DFL);
}

TEST(ChildProcess, CollectsLargeOutputOnBothStreamsWithoutBlocking) {
    // Far more than a pipe holds, on the stream read second first.
    auto result = run_process(
        {.program = "sh", .args = {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; exit 0"}}, 30s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->status.success()) << fmt::format("{}", result->status);
    // The exact sizes show that nothing was lost. The data is all zero bytes, so it must be
    // collected by length and not as C strings.
    EXPECT_EQ(result->out.size(), 2'000'000u);
    EXPECT_EQ(result->err.size(), 3'000'000u);
}

TEST(ChildProcess, KillsAChildThatOutlivesTheTimeout) {
    const auto before = std::chrono::steady_clock::now();
    auto result = run_process({.program = "sleep", .args = {"30"}}, 200ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->status.timed_out);
    // A timeout shows up twice, as the flag and as the signal that carried it out, and leaves no
    // exit code.
    EXPECT_EQ(result->status.signal, SIGKILL);
    EXPECT_FALSE(result->status.code.has_value());
    // Well below the 30 s that the child would sleep, so the wait cannot have lasted until its
    // natural end.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(ChildProcess, ReportsASignalAndWaitsForOutputWhileRunning) {
    auto child = ChildProcess::spawn({.program = "sh", .args = {"-c", "echo ready; exec sleep 30"}});
    ASSERT_TRUE(child) << child.error();
    // Seeing the line proves that the script is running before the signal is sent. Through `exec`
    // the signal then reaches the process that sleeps and leaves no orphan.
    EXPECT_TRUE(child->wait_for_stdout("ready\n", 10s));
    EXPECT_TRUE(child->running());
    child->kill(SIGTERM);
    const ExitStatus status = child->wait(10s);
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_FALSE(status.timed_out);
    EXPECT_FALSE(child->running());
    EXPECT_EQ(fmt::format("{}", status), "killed by signal 15");
    // Waiting again returns the same status.
    EXPECT_EQ(child->wait(0ms).signal, SIGTERM);
}

// A program that cannot be executed is an error from `spawn` itself, not a child that ends with a
// code such as the shell's 127.
TEST(ChildProcess, FailsToSpawnAMissingProgram) {
    auto child = ChildProcess::spawn({.program = "/nonexistent/gorlet-no-such-program"});
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().find("No such file"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace gorlet::test
