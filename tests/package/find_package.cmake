# The example as a new user builds it: a fresh outside project that finds
# the installed package through CMAKE_PREFIX_PATH alone.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
gorlet_run("Configuring the example" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/offscreen -B ${WORK}
           -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX}
           -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}")
# Found where it was installed, not elsewhere on the machine.
file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^brindok_core_DIR:")
if(NOT found STREQUAL "brindok_core_DIR:PATH=${PREFIX}/lib/cmake/brindok_core")
  message(FATAL_ERROR "brindok_core found elsewhere: ${found}")
endif()
gorlet_run("Building the example" COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 4)
gorlet_check_offscreen(${WORK}/offscreen)
