// A test program run by gtest_main_test: it writes a file into its temporary
// directory, and so does a dying child, and prints the directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

TEST(TestMainScratch, WritesIntoItsTemporaryDirectory) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::ofstream(dir / "parent.txt") << "parent";
    EXPECT_EXIT(
        {
            std::ofstream(std::filesystem::temp_directory_path() / "child.txt") << "child";
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "child.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "parent.txt"));
    std::printf("scratch=%s\n", dir.c_str());
}

}  // namespace
