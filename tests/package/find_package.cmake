# The examples as a new user builds them: fresh outside projects that find
# the package through CMAKE_PREFIX_PATH alone (an installed prefix, or a
# build tree), built with CXX_COMPILER. The offscreen example serves every
# route; with ALL_EXAMPLES the compute and dynamic rendering ones follow.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_build_example(offscreen ${WORK}/offscreen)
gorlet_check_offscreen(${WORK}/offscreen/offscreen)
if(ALL_EXAMPLES)
  gorlet_build_example(compute ${WORK}/compute)
  gorlet_check_compute(${WORK}/compute/compute ${WORK}/compute)
  gorlet_build_example(dynamic_rendering ${WORK}/dynamic_rendering)
  gorlet_check_dynamic_rendering(${WORK}/dynamic_rendering/dynamic_rendering)
endif()
