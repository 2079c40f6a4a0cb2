# GLFW for Wayland (GORLET_WINDOW_SYSTEM=wayland). Debian's libglfw3-dev is
# built for X11 only, and its Wayland build conflicts with it, so this build
# compiles GLFW 3.3.8, the same version, from Debian's glfw3 source package
# with Wayland on: fetched at configure time by the one fetch of Debian source
# packages (scripts/fetch-debian-source.sh, which keeps it under the build
# dir and fetches nothing on later runs), built statically as part of the
# project, and linked by the window shell as the `glfw` target. Its build
# needs extra-cmake-modules, wayland-protocols and libxkbcommon-dev
# (scripts/setup.sh).

# A function, so that GLFW's settings stay in its scope.
function(gorlet_add_glfw_wayland)
  set(package "glfw3=3.3.8-1")
  set(dir ${CMAKE_BINARY_DIR}/deps/glfw-wayland)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh ${package} ${dir}/fetch
    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${source}/CMakeLists.txt)
    message(FATAL_ERROR "GORLET_WINDOW_SYSTEM=wayland: the GLFW source (${package}) could not be "
                        "fetched; the fetch said why above")
  endif()

  # GLFW's own options. Its CMakeLists predates policy CMP0077, under which
  # option() would drop these plain variables.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(GLFW_USE_WAYLAND ON)
  set(GLFW_BUILD_EXAMPLES OFF)
  set(GLFW_BUILD_TESTS OFF)
  set(GLFW_BUILD_DOCS OFF)
  set(GLFW_INSTALL OFF)
  set(BUILD_SHARED_LIBS OFF)
  # extra-cmake-modules warns that GLFW asks for too old a CMake: a note to
  # GLFW's developers, not to this build.
  set(CMAKE_SUPPRESS_DEVELOPER_WARNINGS ON)
  add_subdirectory(${source} ${dir}/build EXCLUDE_FROM_ALL SYSTEM)
endfunction()
gorlet_add_glfw_wayland()
