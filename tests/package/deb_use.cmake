# The example against the packages installed in /usr: find_package with
# CMake's own search paths, and pkg-config with its own.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_run("Configuring the example" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/offscreen
           -B ${WORK}/find_package -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK}/find_package/CMakeCache.txt found REGEX "^brindok_core_DIR:")
if(NOT found MATCHES "^brindok_core_DIR:PATH=/usr/lib/[a-z0-9_-]+/cmake/brindok_core$")
  message(FATAL_ERROR "brindok_core found elsewhere: ${found}")
endif()
gorlet_run("Building the example" COMMAND ${CMAKE_COMMAND} --build ${WORK}/find_package)
gorlet_check_offscreen(${WORK}/find_package/offscreen)

gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs brindok_core OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
gorlet_run("Compiling the example" COMMAND ${CXX_COMPILER} -std=c++23 ${SOURCE_DIR}/examples/offscreen/main.cpp
           ${flags} -o ${WORK}/pkg_config_offscreen)
gorlet_check_offscreen(${WORK}/pkg_config_offscreen)
