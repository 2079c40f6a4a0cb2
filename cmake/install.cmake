# Installing brindok_core (and brindok_window when built) for other projects:
# the libraries, their headers (see gorlet_public_library), the CMake package
# brindok_core with the targets brindok::core and brindok::window, and
# pkg-config files. The programs, the harness, the logger and the window
# shell stay inside the project.
include(CMakePackageConfigHelpers)

set(GORLET_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brindok_core)
# brindok_core's private platform layers go with it, as libraries only: a
# static brindok_core needs them at link time, a shared one at run time.
set(installed_targets brindok_core gorlet_platform_fatal gorlet_platform_log)
set_target_properties(gorlet_platform_fatal PROPERTIES EXPORT_NAME platform_fatal)
set_target_properties(gorlet_platform_log PROPERTIES EXPORT_NAME platform_log)
if(GORLET_BUILD_WINDOW)
  list(APPEND installed_targets brindok_window)
endif()
install(TARGETS ${installed_targets} EXPORT brindok_core_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT brindok_runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT brindok_runtime
    NAMELINK_COMPONENT brindok_development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT brindok_development)
install(EXPORT brindok_core_targets
  NAMESPACE brindok::
  FILE brindok_core-targets.cmake
  DESTINATION ${GORLET_PACKAGE_DIR}
  COMPONENT brindok_development)

configure_package_config_file(cmake/brindok_core-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/brindok_core-config.cmake
  INSTALL_DESTINATION ${GORLET_PACKAGE_DIR})
# While the interface is young, a minor version may change it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/brindok_core-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/brindok_core-config.cmake
    ${PROJECT_BINARY_DIR}/package/brindok_core-config-version.cmake
    cmake/vulkan_headers.cmake
  DESTINATION ${GORLET_PACKAGE_DIR}
  COMPONENT brindok_development)

# pkg-config: the prefix is found from the file's own place, so the installed
# tree can be moved. A static brindok_core lists what it links privately in
# Libs, a shared one only in Libs.private.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_prefix /${pc_dir} /)
set(GORLET_PC_PREFIX "\${pcfiledir}/${pc_prefix}")
string(REGEX REPLACE "/$" "" GORLET_PC_PREFIX "${GORLET_PC_PREFIX}")
set(GORLET_PC_PRIVATE_LIBS "-lgorlet_platform_log -lgorlet_platform_fatal")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND GORLET_PC_PRIVATE_LIBS " -l${lib}")
endforeach()
get_target_property(core_type brindok_core TYPE)
if(core_type STREQUAL "STATIC_LIBRARY")
  set(GORLET_PC_LIBS "-lbrindok_core ${GORLET_PC_PRIVATE_LIBS}")
  set(GORLET_PC_LIBS_PRIVATE "")
else()
  set(GORLET_PC_LIBS "-lbrindok_core")
  set(GORLET_PC_LIBS_PRIVATE "${GORLET_PC_PRIVATE_LIBS}")
endif()
# The Vulkan headers outside the compiler's own search path go into Cflags
# (their pkg-config module would add the loader, which is never linked).
get_target_property(vulkan_includes Vulkan::Headers INTERFACE_INCLUDE_DIRECTORIES)
set(GORLET_PC_VULKAN_CFLAGS "")
foreach(dir IN LISTS vulkan_includes)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND GORLET_PC_VULKAN_CFLAGS " -I${dir}")
  endif()
endforeach()
configure_file(cmake/brindok_core.pc.in ${PROJECT_BINARY_DIR}/package/brindok_core.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/brindok_core.pc DESTINATION ${pc_dir}
        COMPONENT brindok_development)
if(GORLET_BUILD_WINDOW)
  configure_file(cmake/brindok_window.pc.in ${PROJECT_BINARY_DIR}/package/brindok_window.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/brindok_window.pc DESTINATION ${pc_dir}
          COMPONENT brindok_development)
endif()
