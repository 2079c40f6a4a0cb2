# Tests of the Vulkan-Hpp program `vkhpp`, included from this directory's
# CMakeLists.txt. It runs `skarv` too, whose calls it must repeat.
gorlet_add_program_test(vkhpp_test
  PROGRAM vkhpp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vkhpp_test.cpp
  TIMEOUT 900)
add_dependencies(vkhpp_test skarv)
