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

# gorlet_pkg_config_path(<prefix> <var>): the pkg-config folder of an
# installed prefix (lib/pkgconfig, or lib/<multiarch>/pkgconfig).
function(gorlet_pkg_config_path prefix var)
  file(GLOB_RECURSE pc_files ${prefix}/lib*/brindok_core.pc)
  if(NOT pc_files)
    message(FATAL_ERROR "No brindok_core.pc under ${prefix}")
  endif()
  list(GET pc_files 0 pc_file)
  get_filename_component(dir ${pc_file} DIRECTORY)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

# gorlet_check_exports(<shared library>): the library exports its own
# namespaces and nothing else, by the rule of cmake/exports.map read on the
# mangled names (which every compiler spells alike): names in brindok_core,
# brindok_window or platform::brindok_core_platform, their vtables, type
# information, thunks, guard variables and static locals, and {fmt}
# formatters of the library's types. Some of its interface must be there.
function(gorlet_check_exports library)
  gorlet_run("nm" COMMAND nm -D --defined-only ${library} OUTPUT symbols)
  string(REGEX REPLACE "\n$" "" symbols "${symbols}")
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(own "(12brindok_core|14brindok_window|8platform21brindok_core_platform)")
  set(exported "")
  foreach(line IN LISTS symbols)
    string(REGEX REPLACE "^[0-9a-f]* [A-Za-z] " "" name "${line}")
    if(line MATCHES " A [A-Z_0-9.]+$")
      continue()  # the version node of the library's symbols
    endif()
    if(NOT name MATCHES "^_Z(NK?|T[VITS]N|T[hv][^N]*N|GVZ?NK?|ZNK?)${own}" AND
       NOT name MATCHES "^_ZNK?3fmt[^N]*9formatterIN${own}")
      message(FATAL_ERROR "${library} exports a symbol outside the library: ${line}")
    endif()
    list(APPEND exported ${name})
  endforeach()
  foreach(expected
      # Instance::create, the fatal stop, the log facade's sink interface
      "^_ZN12brindok_core8instance8Instance6create"
      "^_ZN8platform21brindok_core_platform5fatalE"
      "^_ZTIN8platform21brindok_core_platform3log3LogE$"
      # the naive allocator's buffer creation, compiled into the library
      "^_ZN12brindok_core8resource6buffer6Buffer6createINS_6memory6device26NaiveDeviceMemoryAllocatorEEE")
    set(found OFF)
    foreach(name IN LISTS exported)
      if(name MATCHES "${expected}")
        set(found ON)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${library} does not export ${expected}")
    endif()
  endforeach()
endfunction()
