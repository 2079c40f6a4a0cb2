include(GoogleTest)
find_package(GTest REQUIRED)

# Tests always run on lavapipe; a machine without it fails the tests that
# need a device instead of skipping them.
file(GLOB GORLET_LVP_ICD /usr/share/vulkan/icd.d/lvp_icd.*.json)
if(NOT GORLET_LVP_ICD)
  set(GORLET_LVP_ICD /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
endif()
list(GET GORLET_LVP_ICD 0 GORLET_LVP_ICD)

# The sanitizers' run-time settings, for every test process and the programs
# they start; harmless where nothing is sanitized. Suppressions name only the
# loader and the driver (tests/sanitizers/lsan.supp).
set(GORLET_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
if(GORLET_SANITIZED)
  # The loader unloads the driver with its instance, and a leak report names
  # no module for code that is gone; preloaded, the driver stays mapped and
  # its leaks are reported, and suppressed, by its name. Test preloads add
  # to this one, and the runtime need not come first
  # (verify_asan_link_order=0): no preload here replaces the allocator.
  file(READ ${GORLET_LVP_ICD} gorlet_icd)
  string(JSON GORLET_LVP_LIBRARY GET "${gorlet_icd}" ICD library_path)
  list(APPEND GORLET_SANITIZER_ENV "LD_PRELOAD=${GORLET_LVP_LIBRARY}")
  unset(gorlet_icd)
endif()

# Test code carries line tables only (all that stack traces, death test
# reports and the sanitizers' reports read) unless asked for more: full
# debug information is a fifth of its compile time. The libraries and the
# programs keep the build type's.
option(GORLET_TEST_FULL_DEBUG_INFO "Full debug information in test code too (off: line tables)" OFF)
set(gorlet_test_debug_options "")
if(NOT GORLET_TEST_FULL_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(gorlet_test_debug_options "$<$<CONFIG:RelWithDebInfo>:-g1>")
endif()

# One precompiled header for all test code: the heavy headers that nearly
# every test source reads and that never change under it (GoogleTest, {fmt},
# Vulkan, the standard library), built once by gorlet_test_pch and reused by
# every test executable and test library (gorlet_test_sources). The project's
# own headers stay out of it, so each source still has to include what it
# uses from them. Test code only: the libraries and the programs build
# without it, and nothing of it reaches an installed package.
set(gorlet_test_pch_source ${CMAKE_BINARY_DIR}/gorlet_test_pch.cpp)
if(NOT EXISTS ${gorlet_test_pch_source})
  file(WRITE ${gorlet_test_pch_source} "// The translation unit of the tests' precompiled header.\n")
endif()
add_library(gorlet_test_pch OBJECT ${gorlet_test_pch_source})
target_link_libraries(gorlet_test_pch PRIVATE gorlet_options GTest::gtest GTest::gmock fmt::fmt)
target_compile_options(gorlet_test_pch PRIVATE ${gorlet_test_debug_options})
target_precompile_headers(gorlet_test_pch PRIVATE
  ${PROJECT_SOURCE_DIR}/brindok_core/util/fmt_engine.hpp
  <gtest/gtest.h> <gmock/gmock.h> <fmt/format.h> <vulkan/vulkan.h>
  <algorithm> <array> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <functional>
  <optional> <span> <stdexcept> <string> <string_view> <vector>)

# gorlet_test_sources(<target>...): test targets built with the tests'
# precompiled header and their debug information.
function(gorlet_test_sources)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM gorlet_test_pch)
    target_compile_options(${target} PRIVATE ${gorlet_test_debug_options})
  endforeach()
endfunction()

# gorlet_test_code(<target>...): test code that cannot share that header
# (the position-independent layer, the support libraries free of
# GoogleTest) still takes libfmt's formatting engine and the tests' debug
# information.
function(gorlet_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE
      "SHELL:-include ${PROJECT_SOURCE_DIR}/brindok_core/util/fmt_engine.hpp" ${gorlet_test_debug_options})
  endforeach()
endfunction()

# gorlet_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable,
# its cases registered with CTest and pinned to lavapipe.
function(gorlet_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  # fmt::fmt for every test: the precompiled header is built with its usage
  # requirements and is used only where they are the same.
  target_link_libraries(${name} PRIVATE gorlet_options GTest::gtest gorlet_gtest_main fmt::fmt ${T_LIBS})
  gorlet_test_sources(${name})
  # gtest_discover_tests (CMake 3.25) splits a list-valued ENVIRONMENT
  # property into separate arguments and keeps only its first entry, so the
  # environment is set by running each test through `cmake -E env` instead.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;VK_DRIVER_FILES=${GORLET_LVP_ICD};GORLET_BUILD_DIR=${CMAKE_BINARY_DIR};GORLET_SOURCE_DIR=${PROJECT_SOURCE_DIR};${GORLET_SANITIZER_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES
      TIMEOUT ${T_TIMEOUT})
endfunction()
