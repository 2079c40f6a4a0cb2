# Makes (or brings up to date) the Wine prefix named by WINEPREFIX, on the X
# server named by DISPLAY: cmake -DWINE64=<wine64> -P make_prefix.cmake
if(NOT DEFINED ENV{DISPLAY} OR "$ENV{DISPLAY}" STREQUAL "")
  message(FATAL_ERROR "DISPLAY is not set: the tests under Wine need an X server, e.g. xvfb-run -a ctest")
endif()
get_filename_component(wine_dir ${WINE64} DIRECTORY)
# A session of an earlier run may still linger, bound to an X server that
# has gone; wait for it to end.
find_program(wineserver NAMES wineserver64 wineserver PATHS ${wine_dir} REQUIRED)
execute_process(COMMAND ${wineserver} -w)
execute_process(COMMAND ${WINE64} wineboot --init RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineboot failed: ${result}")
endif()
