// The design notes name files by their paths; each named source file exists,
// read from the repository root or, for the library's own modules, from
// brindok_core/.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/paths.hpp"

namespace {

TEST(DesignNotes, EveryNamedSourcePathExists) {
    const std::filesystem::path root = gorlet::test::source_dir();
    std::ifstream in(root / "docs/DESIGN.md");
    ASSERT_TRUE(in) << "docs/DESIGN.md not readable";
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const std::regex path_re(R"([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+\.(?:hpp|cpp|h|c|py|cmake)\b)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), path_re); it != std::sregex_iterator();
         ++it) {
        named.insert(it->str());
    }
    ASSERT_FALSE(named.empty());
    for (const std::string& path : named) {
        EXPECT_TRUE(std::filesystem::exists(root / path) ||
                    std::filesystem::exists(root / "brindok_core" / path))
            << path << " is named in docs/DESIGN.md but does not exist";
    }
}

}  // namespace
