# The example's source compiled with nothing but the flags of the installed
# pkg-config file; every installed header compiles the same way.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
set(env PKG_CONFIG_PATH=${PREFIX}/lib/pkgconfig)
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs brindok_core ENV ${env} OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
gorlet_run("Compiling the example" COMMAND ${CXX_COMPILER} -std=c++23 ${consumer_flags}
           ${SOURCE_DIR}/examples/offscreen/main.cpp ${flags} -o ${WORK}/offscreen)
gorlet_check_offscreen(${WORK}/offscreen)

file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*.hpp)
set(all "")
foreach(header IN LISTS headers)
  string(APPEND all "#include <${header}>\n")
endforeach()
file(WRITE ${WORK}/all_headers.cpp "${all}")
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags brindok_window ENV ${env} OUTPUT window_flags)
string(STRIP "${window_flags}" window_flags)
separate_arguments(window_flags UNIX_COMMAND "${window_flags}")
gorlet_run("Compiling every installed header" COMMAND ${CXX_COMPILER} -std=c++23 -fsyntax-only
           ${WORK}/all_headers.cpp ${window_flags})
