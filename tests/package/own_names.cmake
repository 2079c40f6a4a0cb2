# tests/package/own_names: a program with its own formatter<VkResult> and its
# own platform::fatal, compiled by CXX_COMPILER with the pkg-config flags of
# a static prefix. Both sides keep their own: the program's rendering and
# stop, the library's display and stop.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
gorlet_pkg_config_path(${PREFIX} pc_dir)
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs brindok_core ENV PKG_CONFIG_PATH=${pc_dir}
           OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
gorlet_run("Compiling" COMMAND ${CXX_COMPILER} -std=c++23 ${consumer_flags}
           ${SOURCE_DIR}/tests/package/own_names/main.cpp ${flags} -o ${WORK}/own_names)

set(shown "VkResult(-4)\nThe logical device has been lost. See <<devsandqueues-lost-device>>\n")
execute_process(COMMAND ${WORK}/own_names RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(library_stop "internal error: entered unreachable code: Cannot create FenceError from A requested pool allocation has failed due to fragmentation of the pool's memory\n")
if(NOT rc EQUAL 1 OR NOT out STREQUAL shown OR NOT err STREQUAL library_stop)
  message(FATAL_ERROR "The library's stop (${rc}):\n${out}\n${err}")
endif()
execute_process(COMMAND ${WORK}/own_names asked RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT out STREQUAL shown OR NOT err STREQUAL "the program's stop: asked\n")
  message(FATAL_ERROR "The program's own stop (${rc}):\n${out}\n${err}")
endif()
