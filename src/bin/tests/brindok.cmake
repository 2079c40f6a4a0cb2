# Tests of the wrapper program `brindok`, included from this directory's
# CMakeLists.txt after skarv.cmake, whose allocation counter and loader shim
# they share.
if(NOT TARGET gorlet_alloc_counter OR NOT TARGET skarv_hide_loader)
  message(FATAL_ERROR "brindok's tests need the allocation counter and the loader shim of skarv.cmake")
endif()

gorlet_add_test(brindok_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brindok_test.cpp
  LIBS gorlet_test_support gorlet_test_layer_client
  TIMEOUT 900)
add_dependencies(brindok_test brindok gorlet_alloc_counter skarv_hide_loader)
target_compile_definitions(brindok_test PRIVATE
  BRINDOK_ALLOC_COUNTER="$<TARGET_FILE:gorlet_alloc_counter>"
  BRINDOK_HIDE_LOADER="$<TARGET_FILE:skarv_hide_loader>")
