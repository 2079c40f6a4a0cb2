# The example as a new user builds it: a fresh outside project that finds
# the package through CMAKE_PREFIX_PATH alone (an installed prefix, or a
# build tree), built with CXX_COMPILER.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
gorlet_run("Configuring the example" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/offscreen -B ${WORK}
           -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX}
           -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}")
# Found where it was installed (or built), not elsewhere on the machine.
file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^brindok_core_DIR:")
if(NOT found MATCHES "^brindok_core_DIR:PATH=${PREFIX}/(lib/([a-z0-9_-]+/)?cmake/brindok_core|cmake)$")
  message(FATAL_ERROR "brindok_core found elsewhere: ${found}")
endif()
gorlet_run("Building the example" COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 4)
gorlet_check_offscreen(${WORK}/offscreen)
