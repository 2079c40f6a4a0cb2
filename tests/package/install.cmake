# Installs the build into a fresh prefix: the libraries with their headers
# (generated ones included), CMake package and pkg-config files, and nothing
# of the project's own programs, harness, logger or tests.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${PREFIX})
gorlet_run("Installing" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(expected
    include/brindok_core/instance/instance.hpp
    include/brindok_core/command/buffer/recording.hpp
    include/brindok_core/generated/dispatch_tables.hpp
    include/brindok_core/generated/object_types.hpp
    include/brindok_window/native_handle.hpp
    include/brindok_window/window_handle.hpp
    lib/cmake/brindok_core/brindok_core-config.cmake
    lib/cmake/brindok_core/brindok_core-config-version.cmake
    lib/cmake/brindok_core/brindok_core-targets.cmake
    lib/pkgconfig/brindok_core.pc
    lib/pkgconfig/brindok_window.pc)
  if(NOT expected IN_LIST installed)
    message(FATAL_ERROR "Not installed: ${expected}\nInstalled:\n${installed}")
  endif()
endforeach()
foreach(file IN LISTS installed)
  # Only the two libraries' headers, no sources, tests, programs or
  # project-internal headers.
  if(file MATCHES "^include/" AND NOT file MATCHES "^include/brindok_(core|window)/[a-z_/]+\\.hpp$")
    message(FATAL_ERROR "Installed beside the public headers: ${file}")
  endif()
  if(file MATCHES "/tests/|shell\\.hpp$|^bin/|pellam|gorlet_benches|platform_window|\\.cpp$")
    message(FATAL_ERROR "Installed although internal to the project: ${file}")
  endif()
endforeach()
