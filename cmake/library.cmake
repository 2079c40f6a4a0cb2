include(GNUInstallDirs)

# The include folder of the build tree that other projects see: one link per
# public header, under the library's name, so that a user of the build tree
# (add_subdirectory) reaches <brindok_core/...> and nothing else of the
# repository. The sources stay where they are; the links follow them.
set(GORLET_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(GORLET_DEBUG_POSTFIX d)

# gorlet_shared_library_settings(<target> [EXPORTS]): the version of a
# shared build of <target>; with EXPORTS, an ELF build exports only the
# library's own namespaces (cmake/exports.map) and must resolve every symbol
# at link time.
function(gorlet_shared_library_settings target)
  cmake_parse_arguments(S "EXPORTS" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "SHARED_LIBRARY")
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # brindok_window finds brindok_core beside it, in whatever prefix.
  if(NOT APPLE AND NOT WIN32)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(S_EXPORTS AND NOT APPLE AND NOT WIN32)
    set(map ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:-z,defs")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# gorlet_compile_with(<target> <interface target>...): <target> compiles
# with the usage requirements of the project's interface targets (options,
# definitions, include folders) without linking them, so they appear in no
# exported interface, installed or of the build tree (export() would have to
# export them too).
function(gorlet_compile_with target)
  foreach(options IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${options},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${options},INTERFACE_COMPILE_DEFINITIONS>)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${options},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# gorlet_public_library(<target> EXPORT_NAME <name>): makes <target>, a
# library of the directory named like it, usable by other projects:
# C++23 as a usage requirement, its headers (every .hpp among its sources)
# in the build tree's include folder and, when installing, under
# <prefix>/include/<target>/, the alias brindok::<name>, and the settings of
# a shared build. Its private build options stay private.
function(gorlet_public_library target)
  cmake_parse_arguments(L "" "EXPORT_NAME" "" ${ARGN})
  target_compile_features(${target} PUBLIC cxx_std_23)
  gorlet_compile_with(${target} gorlet_options)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${GORLET_PUBLIC_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Debug and release builds installed into one prefix keep both libraries.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${L_EXPORT_NAME} DEBUG_POSTFIX "${GORLET_DEBUG_POSTFIX}")
  add_library(brindok::${L_EXPORT_NAME} ALIAS ${target})
  gorlet_shared_library_settings(${target} EXPORTS)

  set(links ${GORLET_PUBLIC_INCLUDE_DIR}/${target})
  file(REMOVE_RECURSE ${links})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.hpp$" OR IS_ABSOLUTE "${source}")
      continue()  # generated headers have folders of their own
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    file(MAKE_DIRECTORY ${links}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${links}/${source} SYMBOLIC COPY_ON_ERROR)
    if(GORLET_INSTALL)
      install(FILES ${source} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${target}/${folder}
              COMPONENT brindok_development)
    endif()
  endforeach()
endfunction()
