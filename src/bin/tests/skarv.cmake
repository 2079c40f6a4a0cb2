# Tests of the baseline program `skarv`, included from this directory's
# CMakeLists.txt.
gorlet_add_test(skarv_memory_type_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skarv_memory_type_test.cpp)

gorlet_add_program_test(skarv_test
  PROGRAM skarv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skarv_test.cpp
  TIMEOUT 600)
