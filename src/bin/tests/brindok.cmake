# Tests of the wrapper program `brindok`, included from this directory's
# CMakeLists.txt.
gorlet_add_program_test(brindok_test
  PROGRAM brindok
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brindok_test.cpp
  TIMEOUT 900)

# Failures both programs must name alike; skarv runs beside brindok.
gorlet_add_program_test(brindok_failures_test
  PROGRAM brindok
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brindok_failures_test.cpp
  TIMEOUT 600)
add_dependencies(brindok_failures_test skarv)
