// The settings that every test program's main makes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace std::chrono_literals;

// A forked child would carry the parent's value of `test_process`; a child
// that re-ran the program ran this body itself and finds its own pid there.
TEST(TestMain, DeathTestsRunInAFreshRunOfTheProgram) {
    const pid_t test_process = ::getpid();
    EXPECT_EXIT(std::_Exit(::getpid() == test_process ? 3 : 4), testing::ExitedWithCode(3), "");
}

TEST(TestMain, TemporaryFilesLiveInADirectoryRemovedWhenTheProgramEnds) {
    const std::filesystem::path own = std::filesystem::temp_directory_path();
    auto run = gorlet::test::run_process(
        {.program = gorlet::test::build_dir() / "gorlet_gtest_main_probe"},
        60s);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->status.success()) << run->out << run->err;
    constexpr std::string_view label = "scratch=";
    const auto at = run->out.find(label);
    ASSERT_NE(at, std::string::npos) << run->out;
    const auto start = at + label.size();
    const std::filesystem::path scratch = run->out.substr(start, run->out.find('\n', start) - start);
    // The program's directory was its own, inside this program's, and is gone.
    EXPECT_EQ(scratch.parent_path(), own);
    EXPECT_EQ(scratch.filename().string().rfind("gorlet_test_", 0), 0u) << scratch;
    EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
}

}  // namespace
