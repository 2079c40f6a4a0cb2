# Vulkan::Headers: the Vulkan API headers, without the loader, which the
# libraries open at run time. Used by this project and by brindok_core's
# installed package alike. The Vulkan-Headers package is preferred; without
# it (some cross toolchains) the headers are searched for directly.
#
# Before including, BRINDOK_VULKAN_HEADERS_MIN_VERSION names the oldest
# headers that serve. Afterwards BRINDOK_VULKAN_HEADERS_VERSION holds the
# version read from vulkan_core.h, and BRINDOK_VULKAN_HEADERS_ERROR the
# reason when no headers, or only older ones, were found (empty otherwise).
if(NOT TARGET Vulkan::Headers)
  find_package(VulkanHeaders CONFIG QUIET)
endif()
if(NOT TARGET Vulkan::Headers)
  find_path(BRINDOK_VULKAN_INCLUDE_DIR vulkan/vulkan_core.h)
  if(BRINDOK_VULKAN_INCLUDE_DIR)
    add_library(Vulkan::Headers INTERFACE IMPORTED)
    set_target_properties(Vulkan::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                     "${BRINDOK_VULKAN_INCLUDE_DIR}")
  endif()
endif()

set(BRINDOK_VULKAN_HEADERS_VERSION "")
set(BRINDOK_VULKAN_HEADERS_ERROR "")
if(NOT TARGET Vulkan::Headers)
  set(BRINDOK_VULKAN_HEADERS_ERROR "the Vulkan headers (vulkan/vulkan_core.h) were not found")
  return()
endif()
# The version the headers declare: VK_HEADER_VERSION_COMPLETE's major and
# minor with VK_HEADER_VERSION's patch.
get_target_property(brindok_vulkan_dirs Vulkan::Headers INTERFACE_INCLUDE_DIRECTORIES)
foreach(brindok_vulkan_dir IN LISTS brindok_vulkan_dirs)
  if(EXISTS "${brindok_vulkan_dir}/vulkan/vulkan_core.h")
    file(STRINGS "${brindok_vulkan_dir}/vulkan/vulkan_core.h" brindok_vulkan_lines
         REGEX "^#define VK_HEADER_VERSION(_COMPLETE)? ")
    string(REGEX MATCH "VK_HEADER_VERSION ([0-9]+)" brindok_vulkan_match "${brindok_vulkan_lines}")
    set(brindok_vulkan_patch "${CMAKE_MATCH_1}")
    string(REGEX MATCH "VK_MAKE_API_VERSION\\( *0, *([0-9]+), *([0-9]+)," brindok_vulkan_match
           "${brindok_vulkan_lines}")
    set(brindok_vulkan_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${brindok_vulkan_patch}")
    if(brindok_vulkan_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
      set(BRINDOK_VULKAN_HEADERS_VERSION "${brindok_vulkan_version}")
    endif()
    break()
  endif()
endforeach()
if(BRINDOK_VULKAN_HEADERS_MIN_VERSION AND
   (NOT BRINDOK_VULKAN_HEADERS_VERSION OR
    BRINDOK_VULKAN_HEADERS_VERSION VERSION_LESS BRINDOK_VULKAN_HEADERS_MIN_VERSION))
  if(BRINDOK_VULKAN_HEADERS_VERSION)
    set(brindok_vulkan_found "version ${BRINDOK_VULKAN_HEADERS_VERSION}")
  else()
    set(brindok_vulkan_found "headers of an unknown version")
  endif()
  set(BRINDOK_VULKAN_HEADERS_ERROR
    "the Vulkan headers found (${brindok_vulkan_found} in ${brindok_vulkan_dirs}) are older than "
    "${BRINDOK_VULKAN_HEADERS_MIN_VERSION}, which brindok_core needs (point CMAKE_PREFIX_PATH at "
    "newer Vulkan-Headers)")
  string(JOIN "" BRINDOK_VULKAN_HEADERS_ERROR ${BRINDOK_VULKAN_HEADERS_ERROR})
endif()
unset(brindok_vulkan_dirs)
unset(brindok_vulkan_dir)
unset(brindok_vulkan_lines)
unset(brindok_vulkan_match)
unset(brindok_vulkan_patch)
unset(brindok_vulkan_version)
unset(brindok_vulkan_found)
