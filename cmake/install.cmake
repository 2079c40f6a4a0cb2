# Installing brindok_core (and brindok_window when built) for other projects:
# the libraries, their headers (see gorlet_public_library), the CMake package
# brindok_core with the targets brindok::core and brindok::window, and
# pkg-config files. The programs, the harness, the logger and the window
# shell stay inside the project.
include(CMakePackageConfigHelpers)

set(GORLET_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brindok_core)
# The platform layers are part of brindok_core's object code (see
# platform/fatal), so only the two libraries are installed.
set(installed_targets brindok_core)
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

# The installed package's config files are made where no one looks for a
# package; the build tree's own (below) sit in <build>/cmake.
set(install_config_dir ${PROJECT_BINARY_DIR}/CMakeFiles/brindok_core-install)
configure_package_config_file(cmake/brindok_core-config.cmake.in
  ${install_config_dir}/brindok_core-config.cmake
  INSTALL_DESTINATION ${GORLET_PACKAGE_DIR})
# While the interface is young, a minor version may change it.
write_basic_package_version_file(${install_config_dir}/brindok_core-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
    ${install_config_dir}/brindok_core-config.cmake
    ${install_config_dir}/brindok_core-config-version.cmake
    cmake/vulkan_headers.cmake
  DESTINATION ${GORLET_PACKAGE_DIR}
  COMPONENT brindok_development)

# The build tree as a package of its own: find_package(brindok_core) with
# brindok_core_DIR=<build>/cmake (or CMAKE_PREFIX_PATH=<build>) uses the
# libraries and headers where this build made them.
set(build_config_dir ${PROJECT_BINARY_DIR}/cmake)
export(EXPORT brindok_core_targets NAMESPACE brindok:: FILE ${build_config_dir}/brindok_core-targets.cmake)
configure_package_config_file(cmake/brindok_core-config.cmake.in
  ${build_config_dir}/brindok_core-config.cmake
  INSTALL_DESTINATION ${build_config_dir} INSTALL_PREFIX ${PROJECT_BINARY_DIR})
file(COPY_FILE ${install_config_dir}/brindok_core-config-version.cmake
     ${build_config_dir}/brindok_core-config-version.cmake ONLY_IF_DIFFERENT)
file(COPY_FILE ${PROJECT_SOURCE_DIR}/cmake/vulkan_headers.cmake ${build_config_dir}/vulkan_headers.cmake
     ONLY_IF_DIFFERENT)

# pkg-config: the prefix is found from the file's own place, so the installed
# tree can be moved. A static brindok_core lists what it links privately in
# Libs, a shared one only in Libs.private.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_prefix /${pc_dir} /)
set(GORLET_PC_PREFIX "\${pcfiledir}/${pc_prefix}")
string(REGEX REPLACE "/$" "" GORLET_PC_PREFIX "${GORLET_PC_PREFIX}")
# What brindok_core links privately: only the dynamic loader's library. A
# static brindok_core lists it in Libs, a shared one in Libs.private.
set(GORLET_PC_PRIVATE_LIBS "")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND GORLET_PC_PRIVATE_LIBS " -l${lib}")
endforeach()
string(STRIP "${GORLET_PC_PRIVATE_LIBS}" GORLET_PC_PRIVATE_LIBS)
# A Debug build's libraries carry the Debug postfix (gorlet_public_library).
set(GORLET_PC_POSTFIX "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(GORLET_PC_POSTFIX "${GORLET_DEBUG_POSTFIX}")
endif()
get_target_property(core_type brindok_core TYPE)
if(core_type STREQUAL "STATIC_LIBRARY")
  string(STRIP "-lbrindok_core${GORLET_PC_POSTFIX} ${GORLET_PC_PRIVATE_LIBS}" GORLET_PC_LIBS)
  set(GORLET_PC_LIBS_PRIVATE "")
else()
  set(GORLET_PC_LIBS "-lbrindok_core${GORLET_PC_POSTFIX}")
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
configure_file(cmake/brindok_core.pc.in ${install_config_dir}/brindok_core.pc @ONLY)
install(FILES ${install_config_dir}/brindok_core.pc DESTINATION ${pc_dir}
        COMPONENT brindok_development)
if(GORLET_BUILD_WINDOW)
  configure_file(cmake/brindok_window.pc.in ${install_config_dir}/brindok_window.pc @ONLY)
  install(FILES ${install_config_dir}/brindok_window.pc DESTINATION ${pc_dir}
          COMPONENT brindok_development)
endif()

# Debian packages of a shared build of the project itself.
if(PROJECT_IS_TOP_LEVEL)
  include(cmake/debian.cmake)
endif()
