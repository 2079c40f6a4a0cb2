# Dependencies older than the library needs stop the configuration with the
# reason: Vulkan headers of 1.2.199 (the version of the header) and {fmt} 8
# headers, each the only one to be found.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
file(WRITE ${WORK}/vulkan/include/vulkan/vulkan_core.h
  "#define VK_HEADER_VERSION 199\n#define VK_HEADER_VERSION_COMPLETE VK_MAKE_API_VERSION(0, 1, 2, VK_HEADER_VERSION)\n")
file(WRITE ${WORK}/fmt/include/fmt/core.h "#define FMT_VERSION 80101\n")
file(WRITE ${WORK}/fmt/include/fmt/format.h "#include \"core.h\"\n")
set(library_only -DGORLET_BUILD_PROGRAMS=OFF -DGORLET_BUILD_TOOLS=OFF -DGORLET_BUILD_TESTS=OFF
                 -DGORLET_BUILD_WINDOW=OFF -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
foreach(case vulkan fmt)
  if(case STREQUAL "vulkan")
    set(args -DCMAKE_DISABLE_FIND_PACKAGE_VulkanHeaders=ON -DBRINDOK_VULKAN_INCLUDE_DIR=${WORK}/vulkan/include)
    set(reason "the Vulkan headers found \\(version 1\\.2\\.199 in [^)]*\\) are older than 1\\.3\\.239")
  else()
    set(args -DCMAKE_DISABLE_FIND_PACKAGE_fmt=ON -DGORLET_FMT_INCLUDE_DIR=${WORK}/fmt/include)
    set(reason "The {fmt} headers in [^ ]* are of version '80101' \\(FMT_VERSION\\), older than 9\\.0")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${case}/build ${library_only} ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n *" " " err_line "${err}")
  if(rc EQUAL 0 OR NOT err_line MATCHES "${reason}")
    message(FATAL_ERROR "Old ${case} should stop with \"${reason}\":\n${out}\n${err}")
  endif()
endforeach()
