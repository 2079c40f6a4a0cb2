include(GoogleTest)
find_package(GTest REQUIRED)

# Tests always run on lavapipe; a machine without it fails the tests that
# need a device instead of skipping them.
file(GLOB GORLET_LVP_ICD /usr/share/vulkan/icd.d/lvp_icd.*.json)
if(NOT GORLET_LVP_ICD)
  set(GORLET_LVP_ICD /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
endif()
list(GET GORLET_LVP_ICD 0 GORLET_LVP_ICD)

# gorlet_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable,
# its cases registered with CTest and pinned to lavapipe.
function(gorlet_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE gorlet_options GTest::gtest gorlet_gtest_main ${T_LIBS})
  # gtest_discover_tests (CMake 3.25) splits a list-valued ENVIRONMENT
  # property into separate arguments and keeps only its first entry, so the
  # environment is set by running each test through `cmake -E env` instead.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;VK_DRIVER_FILES=${GORLET_LVP_ICD};GORLET_BUILD_DIR=${CMAKE_BINARY_DIR};GORLET_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES
      TIMEOUT ${T_TIMEOUT})
endfunction()
