# brindok_core built from source inside an outside project, as a shared
# library, with every optional part off: with Python, GLFW, GoogleTest,
# pkg-config and X11 hidden, configuring proves the library needs none of
# them (its registry-derived sources come from the checked-in copies).
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
set(hidden)
foreach(package Python3 Python PkgConfig GTest glfw3 glm X11 benchmark Threads)
  list(APPEND hidden -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
gorlet_run("Configuring" COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subdirectory -B ${WORK}
           -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DGORLET_SOURCE_DIR=${SOURCE_DIR}
           -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DGORLET_BUILD_WINDOW=OFF ${hidden}
           OUTPUT configured)
gorlet_run("Building" COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 4)
gorlet_check_offscreen(${WORK}/offscreen)
gorlet_run("The loader beside the library" COMMAND ${WORK}/beside ENV VK_DRIVER_FILES=${ICD} OUTPUT beside)
if(NOT beside MATCHES "^loader v1\\.[0-9]+\\.[0-9]+, through the library v1\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "Unexpected output of beside:\n${beside}")
endif()

# The shared library exports its own namespaces and nothing else.
file(READ ${WORK}/core_library.txt library)
gorlet_check_exports(${library})
