# Shared by the package tests, which run as `cmake -P` scripts.
cmake_minimum_required(VERSION 3.25)

# gorlet_run(<what> COMMAND ... [OUTPUT <var>] [ENV name=value ...]): runs the
# command; a failure ends the test with the command's output.
function(gorlet_run what)
  cmake_parse_arguments(R "" "OUTPUT" "COMMAND;ENV" ${ARGN})
  if(R_ENV)
    set(R_COMMAND ${CMAKE_COMMAND} -E env ${R_ENV} ${R_COMMAND})
  endif()
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${R_COMMAND}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# gorlet_check_offscreen(<program>): runs the offscreen example on lavapipe,
# alone and under the Khronos validation layer, and checks the pixel it
# reads back: the clear colour (0.2, 0.4, 0.6, 1) in 8-bit UNORM.
function(gorlet_check_offscreen program)
  gorlet_run("The example" COMMAND ${program} ENV VK_DRIVER_FILES=${ICD} OUTPUT out)
  if(NOT out MATCHES "device: llvmpipe[^\n]*\npixel \\(5, 9\\): 51 102 153 255\n$")
    message(FATAL_ERROR "Unexpected output of ${program}:\n${out}")
  endif()
  gorlet_run("The example under validation" COMMAND ${program}
             ENV VK_DRIVER_FILES=${ICD} VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation OUTPUT checked)
  if(NOT checked STREQUAL out)
    message(FATAL_ERROR "Under the validation layer ${program} printed:\n${checked}")
  endif()
endfunction()

# A fresh, empty folder.
function(gorlet_fresh_dir dir)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
endfunction()
