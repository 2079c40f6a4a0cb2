# Tests of the baseline program `skarv`, included from this directory's
# CMakeLists.txt.

# The allocation counter that the frame-loop test preloads into skarv.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/alloc_counter ${CMAKE_BINARY_DIR}/tests/alloc_counter)

# A preloaded shim that makes the Vulkan loader unopenable.
add_library(skarv_hide_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/hide_loader.cpp)
target_link_libraries(skarv_hide_loader PRIVATE ${CMAKE_DL_LIBS})

gorlet_add_test(skarv_memory_type_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skarv_memory_type_test.cpp)

gorlet_add_test(skarv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skarv_test.cpp
  LIBS gorlet_test_support gorlet_test_layer_client
  TIMEOUT 600)
add_dependencies(skarv_test skarv gorlet_alloc_counter skarv_hide_loader)
target_compile_definitions(skarv_test PRIVATE
  SKARV_ALLOC_COUNTER="$<TARGET_FILE:gorlet_alloc_counter>"
  SKARV_HIDE_LOADER="$<TARGET_FILE:skarv_hide_loader>")
