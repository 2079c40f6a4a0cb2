# Vulkan::Headers: the Vulkan API headers, without the loader, which the
# libraries open at run time. Used by this project and by brindok_core's
# installed package alike. The Vulkan-Headers package is preferred; without
# it (some cross toolchains) the headers are searched for directly.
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
