// Where the tests find the build's programs and the source tree: CTest hands
// both over in GORLET_BUILD_DIR and GORLET_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace gorlet::test {

// The directory named by environment variable `name`; throws (failing the
// test) when it is not set, e.g. for a test binary started outside CTest.
inline std::filesystem::path directory_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

inline std::filesystem::path build_dir() { return directory_from_env("GORLET_BUILD_DIR"); }
inline std::filesystem::path source_dir() { return directory_from_env("GORLET_SOURCE_DIR"); }

}  // namespace gorlet::test
