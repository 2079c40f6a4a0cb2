# The examples as a new user builds them: fresh outside projects that find
# the installed package through CMAKE_PREFIX_PATH alone.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_build_example(offscreen ${WORK}/offscreen)
gorlet_check_offscreen(${WORK}/offscreen/offscreen)
gorlet_build_example(compute ${WORK}/compute)
gorlet_check_compute(${WORK}/compute/compute ${WORK}/compute)
gorlet_build_example(dynamic_rendering ${WORK}/dynamic_rendering)
gorlet_check_dynamic_rendering(${WORK}/dynamic_rendering/dynamic_rendering)
