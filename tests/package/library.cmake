# One configuration of the library as a distribution builds it: the
# libraries alone, Release, with CXX_COMPILER, static or shared (SHARED),
# for the prefix /usr, installed into PREFIX. A Release build carries no
# debug information; a shared one exports by the rule (common.cmake) and
# needs nothing beside itself but system libraries; with DEB=ON its Debian
# packages are made.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
gorlet_fresh_dir(${PREFIX})
gorlet_run("Configuring" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}
           -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=${SHARED}
           -DGORLET_BUILD_PROGRAMS=OFF -DGORLET_BUILD_TOOLS=OFF -DGORLET_BUILD_TESTS=OFF
           -DGORLET_BUILD_WINDOW=${WINDOW} -DGORLET_INSTALL=ON -DCMAKE_INSTALL_PREFIX=/usr)
gorlet_run("Building" COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 4)
gorlet_run("Installing" COMMAND ${CMAKE_COMMAND} --install ${WORK} --prefix ${PREFIX})

file(GLOB_RECURSE libraries ${PREFIX}/lib*/libbrindok_*)
file(GLOB_RECURSE internal ${PREFIX}/lib*/*gorlet*)
if(internal)
  message(FATAL_ERROR "Installed beside the libraries: ${internal}")
endif()
foreach(library IN LISTS libraries)
  if(IS_SYMLINK ${library})
    continue()
  endif()
  gorlet_run("readelf" COMMAND readelf -S -W ${library} OUTPUT sections)
  if(sections MATCHES "\\.debug_")
    message(FATAL_ERROR "${library} of a Release build carries debug information")
  endif()
  if(library MATCHES "\\.so")
    gorlet_run("readelf" COMMAND readelf -d ${library} OUTPUT dynamic)
    string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
    foreach(entry IN LISTS needed)
      if(NOT entry MATCHES "\\[(libbrindok_core\\.so\\.[0-9.]+|libfmt\\.so\\.[0-9]+|libstdc\\+\\+\\.so\\.6|libm\\.so\\.6|libgcc_s\\.so\\.1|libc\\.so\\.6|libdl\\.so\\.2|ld-linux-x86-64\\.so\\.2)\\]")
        message(FATAL_ERROR "${library} needs ${entry}, which is no system library")
      endif()
    endforeach()
    if(library MATCHES "libbrindok_core\\.so")
      gorlet_check_exports(${library})
    endif()
  endif()
endforeach()

if(DEB)
  gorlet_run("cpack" COMMAND ${CPACK} -G DEB -B ${WORK}/deb --config ${WORK}/CPackConfig.cmake)
endif()
