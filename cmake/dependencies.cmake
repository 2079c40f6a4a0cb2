# The project's dependencies, each as a CMake target: fmt::fmt, glm::glm,
# glfw, Threads::Threads, X11::X11 on Linux. Where a dependency ships a
# package configuration it is used; a header-only one without (or without a
# build for the target system) is found by its headers. Cross builds find
# all of them under the toolchain's roots, never in the build machine's
# system folders.

find_package(Threads REQUIRED)

# fmt: the compiled library where one exists for the target; otherwise its
# header-only mode over the headers (Debian has no Windows build of it).
find_package(fmt CONFIG QUIET)
if(NOT TARGET fmt::fmt)
  find_path(GORLET_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${GORLET_FMT_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  message(STATUS "fmt: header-only, ${GORLET_FMT_INCLUDE_DIR}")
endif()

find_package(glm CONFIG QUIET)
if(NOT TARGET glm::glm)
  find_path(GORLET_GLM_INCLUDE_DIR glm/glm.hpp REQUIRED)
  add_library(glm::glm INTERFACE IMPORTED)
  set_target_properties(glm::glm PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${GORLET_GLM_INCLUDE_DIR})
endif()

find_package(glfw3 3.3 CONFIG REQUIRED)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig REQUIRED)
  find_package(X11 REQUIRED)
endif()
