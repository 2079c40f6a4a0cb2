# What the compiler and its standard library must offer. Checked here so that
# a compiler without it stops at configure time with the reason, instead of
# deep inside a header of the build.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <expected>
#if !defined(__cpp_lib_expected) || __cpp_lib_expected < 202202L
#error no std::expected
#endif
int main() {
    const std::expected<int, int> value{1};
    return *value - 1;
}
]] GORLET_HAS_STD_EXPECTED)
unset(CMAKE_REQUIRED_QUIET)
if(NOT GORLET_HAS_STD_EXPECTED)
  message(FATAL_ERROR
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) with its standard "
    "library has no C++23 std::expected (<expected>), which the whole project is built on. "
    "Use g++ 12 or later, or clang 19 (clang++-19); Debian 12's default clang 14 lacks it. "
    "Choose the compiler in a fresh build directory with -DCMAKE_CXX_COMPILER=<compiler>.")
endif()
