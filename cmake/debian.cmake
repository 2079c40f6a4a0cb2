# Debian packages of the installed libraries, made by CPack's DEB generator
# from a shared build (`cpack -G DEB` in the build folder):
#   libbrindok-core<SONAME version>  the shared libraries (brindok_runtime)
#   libbrindok-core-dev              headers, the unversioned links, the CMake
#                                    and pkg-config packages (brindok_development)
# The run-time package's library dependencies come from dpkg-shlibdeps; the
# Vulkan loader, which the library opens by name, is added by hand, as are
# the development package's {fmt} and Vulkan headers.
get_target_property(gorlet_core_type brindok_core TYPE)
if(NOT gorlet_core_type STREQUAL "SHARED_LIBRARY")
  unset(gorlet_core_type)
  return()
endif()
unset(gorlet_core_type)

set(gorlet_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_NAME brindok-core)
set(CPACK_PACKAGE_VENDOR "Gorlet")
set(CPACK_PACKAGE_CONTACT "Gorlet developers <gorlet@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Typed Vulkan wrapper library (C++23)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL brindok_runtime brindok_development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_BRINDOK_RUNTIME_PACKAGE_NAME libbrindok-core${gorlet_soversion})
set(CPACK_DEBIAN_BRINDOK_RUNTIME_PACKAGE_DEPENDS "libvulkan1")
set(CPACK_COMPONENT_BRINDOK_RUNTIME_DESCRIPTION
    "Typed Vulkan wrapper library: shared libraries\n brindok_core wraps every Vulkan object in a class that owns its handle;\n brindok_window makes Vulkan surfaces for native windows.")
set(CPACK_DEBIAN_BRINDOK_DEVELOPMENT_PACKAGE_NAME libbrindok-core-dev)
set(CPACK_DEBIAN_BRINDOK_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_BRINDOK_DEVELOPMENT_PACKAGE_DEPENDS
    "libbrindok-core${gorlet_soversion} (= ${PROJECT_VERSION}), libfmt-dev (>= ${GORLET_FMT_MIN_VERSION}), libvulkan-dev (>= ${BRINDOK_VULKAN_HEADERS_VERSION})")
set(CPACK_COMPONENT_BRINDOK_DEVELOPMENT_DESCRIPTION
    "Typed Vulkan wrapper library: development files\n Headers, CMake package (find_package(brindok_core)) and pkg-config files\n of brindok_core and brindok_window.")
# Debian's copyright file for each package.
foreach(component brindok_runtime brindok_development)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          RENAME copyright COMPONENT ${component})
endforeach()
unset(gorlet_soversion)
include(CPack)
