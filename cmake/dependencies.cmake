# The project's dependencies, each found here and only for the parts that
# are built (the options of the top-level CMakeLists.txt), each as a CMake
# target: fmt::fmt and Vulkan::Headers for the libraries; glfw (and X11 on
# X11 systems; GLFW built for Wayland by cmake/glfw_wayland.cmake in a Wayland
# build) for the window shell; glm::glm, glslangValidator and (not on
# Windows) SPIRV-Tools for the programs; Threads::Threads, X11::X11 and
# pkg-config for the Linux tools and tests. Where a dependency ships a package
# configuration it is used; a header-only one without (or without a build for
# the target system) is found by its headers. A target the including project already has is used
# as it is. Cross builds find all of them under the toolchain's roots, never
# in the build machine's system folders.

# The oldest versions that serve: {fmt} 9 for the debug renderings' `{:?}`
# of text; the Vulkan headers of the registry the checked-in generated
# sources were made from (an installed package asks for those it was built
# with, see cmake/install.cmake).
set(GORLET_FMT_MIN_VERSION 9.0)
set(BRINDOK_VULKAN_HEADERS_MIN_VERSION 1.3.239)

# fmt: the compiled library where one exists for the target; otherwise its
# header-only mode over the headers (Debian has no Windows build of it).
if(NOT TARGET fmt::fmt)
  find_package(fmt CONFIG QUIET)
  if(fmt_FOUND AND fmt_VERSION VERSION_LESS GORLET_FMT_MIN_VERSION)
    message(FATAL_ERROR "{fmt} ${fmt_VERSION} (${fmt_DIR}) is older than ${GORLET_FMT_MIN_VERSION}, "
                        "which brindok_core needs; point CMAKE_PREFIX_PATH at a newer {fmt}")
  endif()
endif()
if(NOT TARGET fmt::fmt)
  find_path(GORLET_FMT_INCLUDE_DIR fmt/format.h)
  if(NOT GORLET_FMT_INCLUDE_DIR)
    message(FATAL_ERROR "{fmt} not found: neither its CMake package nor its headers (fmt/format.h)")
  endif()
  file(STRINGS ${GORLET_FMT_INCLUDE_DIR}/fmt/core.h gorlet_fmt_version REGEX "^#define FMT_VERSION [0-9]+")
  string(REGEX REPLACE "^#define FMT_VERSION ([0-9]+).*" "\\1" gorlet_fmt_version "${gorlet_fmt_version}")
  if(NOT gorlet_fmt_version OR gorlet_fmt_version LESS 90000)
    message(FATAL_ERROR "The {fmt} headers in ${GORLET_FMT_INCLUDE_DIR} are of version "
                        "'${gorlet_fmt_version}' (FMT_VERSION), older than ${GORLET_FMT_MIN_VERSION}, "
                        "which brindok_core needs")
  endif()
  unset(gorlet_fmt_version)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${GORLET_FMT_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  message(STATUS "fmt: header-only, ${GORLET_FMT_INCLUDE_DIR}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/vulkan_headers.cmake)
if(BRINDOK_VULKAN_HEADERS_ERROR)
  message(FATAL_ERROR "brindok_core: ${BRINDOK_VULKAN_HEADERS_ERROR}")
endif()

if(GORLET_BUILD_WINDOW_SHELL AND NOT TARGET glfw)
  if(GORLET_WINDOW_SYSTEM STREQUAL "wayland")
    include(${CMAKE_CURRENT_LIST_DIR}/glfw_wayland.cmake)
  else()
    find_package(glfw3 3.3 CONFIG REQUIRED)
  endif()
endif()

if(GORLET_BUILD_PROGRAMS)
  if(NOT TARGET glm::glm)
    find_package(glm CONFIG QUIET)
  endif()
  if(NOT TARGET glm::glm)
    find_path(GORLET_GLM_INCLUDE_DIR glm/glm.hpp REQUIRED)
    add_library(glm::glm INTERFACE IMPORTED)
    set_target_properties(glm::glm PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${GORLET_GLM_INCLUDE_DIR})
  endif()
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  # The shader files' validation (gorlet_benches/src/data.cpp). Debian has no
  # Windows build of it, so a Windows build keeps the length and magic-number
  # checks only.
  if(NOT WIN32 AND NOT TARGET SPIRV-Tools-static)
    find_package(SPIRV-Tools CONFIG REQUIRED)
  endif()
endif()

# The X11 close tool, the counted clock and the Linux test suite; X11 also
# for the window shell on X11, which reads the X connection itself.
set(linux_tools_or_tests OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND (GORLET_BUILD_TOOLS OR GORLET_BUILD_TESTS))
  set(linux_tools_or_tests ON)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
endif()
if(linux_tools_or_tests OR (GORLET_BUILD_WINDOW_SHELL AND GORLET_WINDOW_SYSTEM STREQUAL "x11"
                            AND NOT WIN32 AND NOT APPLE))
  find_package(X11 REQUIRED)
endif()
