# Tests of the wrapper program `brindok`, included from this directory's
# CMakeLists.txt.
gorlet_add_program_test(brindok_test
  PROGRAM brindok
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brindok_test.cpp
  TIMEOUT 900)
