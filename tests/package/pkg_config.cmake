# The example's source compiled by CXX_COMPILER with nothing but the flags
# of the installed pkg-config file; every installed header compiles the same
# way, warning-free under a strict user's warnings.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
gorlet_pkg_config_path(${PREFIX} pc_dir)
set(env PKG_CONFIG_PATH=${pc_dir})
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs brindok_core ENV ${env} OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
# A shared library is found at run time where the program was told.
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --variable=libdir brindok_core ENV ${env} OUTPUT libdir)
string(STRIP "${libdir}" libdir)
gorlet_run("Compiling the example" COMMAND ${CXX_COMPILER} -std=c++23 ${consumer_flags}
           ${SOURCE_DIR}/examples/offscreen/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK}/offscreen)
gorlet_check_offscreen(${WORK}/offscreen)

if(NOT ALL_HEADERS)
  return()
endif()
file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*.hpp)
set(all "")
foreach(header IN LISTS headers)
  string(APPEND all "#include <${header}>\n")
endforeach()
file(WRITE ${WORK}/all_headers.cpp "${all}")
gorlet_run("pkg-config" COMMAND ${PKG_CONFIG} --cflags brindok_window ENV ${env} OUTPUT window_flags)
string(STRIP "${window_flags}" window_flags)
separate_arguments(window_flags UNIX_COMMAND "${window_flags}")
set(strict -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
gorlet_run("Compiling every installed header" COMMAND ${CXX_COMPILER} -std=c++23 -fsyntax-only ${strict}
           ${WORK}/all_headers.cpp ${window_flags})
# Each header alone, as a user's first include.
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER ${header} name)
  file(WRITE ${WORK}/alone/${name}.cpp "#include <${header}>\n")
  gorlet_run("Compiling ${header} alone" COMMAND ${CXX_COMPILER} -std=c++23 -fsyntax-only ${strict}
             ${WORK}/alone/${name}.cpp ${window_flags})
endforeach()
# A C++20 program is told first, in one #error, what the library needs.
execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only ${WORK}/all_headers.cpp ${window_flags}
                RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
string(REGEX MATCH "error: [^\n]*" first "${err}")
string(REGEX MATCHALL "error: (#error )?\"brindok_core needs C\\+\\+23" stops "${err}")
list(LENGTH stops count)
if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT first MATCHES "brindok_core needs C\\+\\+23: compile with -std=c\\+\\+23")
  message(FATAL_ERROR "A C++20 compile should first stop at one #error naming C++23:\n${err}")
endif()
