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

# gorlet_check_run(<program> <expected>): runs an example on lavapipe,
# alone and under the Khronos validation layer; the first run's output must
# match the regular expression <expected>, the second must print the same.
function(gorlet_check_run program expected)
  gorlet_run("The example" COMMAND ${program} ENV VK_DRIVER_FILES=${ICD} OUTPUT out)
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "Unexpected output of ${program}:\n${out}")
  endif()
  gorlet_run("The example under validation" COMMAND ${program}
             ENV VK_DRIVER_FILES=${ICD} VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation OUTPUT checked)
  if(NOT checked STREQUAL out)
    message(FATAL_ERROR "Under the validation layer ${program} printed:\n${checked}")
  endif()
endfunction()

# gorlet_check_offscreen(<program>): the offscreen example reads back the
# clear colour (0.2, 0.4, 0.6, 1) in 8-bit UNORM.
function(gorlet_check_offscreen program)
  gorlet_check_run(${program} "^device: llvmpipe[^\n]*\npixel \\(5, 9\\): 51 102 153 255\n$")
endfunction()

# gorlet_build_example(<name> <work>): configures and builds examples/<name>
# with CXX_COMPILER as an outside project that finds the package (installed,
# or a build tree) through CMAKE_PREFIX_PATH alone.
function(gorlet_build_example name work)
  gorlet_fresh_dir(${work})
  gorlet_run("Configuring the ${name} example" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/${name} -B ${work}
             -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX}
             -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}")
  # Found where it was installed (or built), not elsewhere on the machine.
  file(STRINGS ${work}/CMakeCache.txt found REGEX "^brindok_core_DIR:")
  if(NOT found MATCHES "^brindok_core_DIR:PATH=${PREFIX}/(lib/([a-z0-9_-]+/)?cmake/brindok_core|cmake)$")
    message(FATAL_ERROR "brindok_core found elsewhere: ${found}")
  endif()
  gorlet_run("Building the ${name} example" COMMAND ${CMAKE_COMMAND} --build ${work} -j 4)
endfunction()

# gorlet_check_compute(<program> <work>): runs the compute example on
# lavapipe with its pipeline cache in <work>: a first run without a cache
# file, a run under the Khronos validation layer that loads the file the
# first one saved (nothing else may be printed), and runs given a damaged
# file and one of another driver, which it must recognise.
function(gorlet_check_compute program work)
  set(cache ${work}/compute.pipeline-cache)
  file(REMOVE ${cache})
  set(values "compute: 64 values, values\\[63\\] = 3969\nGPU time: [0-9]+\\.[0-9][0-9][0-9] us\n")
  set(saved "; saved [1-9][0-9]* bytes\n$")
  gorlet_run("The compute example" COMMAND ${program} ${cache} ENV VK_DRIVER_FILES=${ICD} OUTPUT out)
  if(NOT out MATCHES "^${values}pipeline cache: no cache in ${cache} yet${saved}")
    message(FATAL_ERROR "Unexpected output of ${program}:\n${out}")
  endif()
  gorlet_run("The compute example under validation" COMMAND ${program} ${cache}
             ENV VK_DRIVER_FILES=${ICD} VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation OUTPUT checked)
  if(NOT checked MATCHES "^${values}pipeline cache: loaded [1-9][0-9]* bytes from ${cache}${saved}")
    message(FATAL_ERROR "Under the validation layer ${program} printed:\n${checked}")
  endif()
  # Shorter than a cache header: handed to the driver, which starts afresh.
  file(WRITE ${cache} "short and broken")
  gorlet_run("The compute example with a damaged cache" COMMAND ${program} ${cache}
             ENV VK_DRIVER_FILES=${ICD} OUTPUT damaged)
  if(NOT damaged MATCHES "^${values}pipeline cache: the driver ignored ${cache} \\(16 bytes\\)${saved}")
    message(FATAL_ERROR "Given a damaged cache ${program} printed:\n${damaged}")
  endif()
  # A header whose version field is not VK_PIPELINE_CACHE_HEADER_VERSION_ONE.
  file(WRITE ${cache} "this is not a pipeline cache, though long enough")
  gorlet_run("The compute example with a foreign cache" COMMAND ${program} ${cache}
             ENV VK_DRIVER_FILES=${ICD} OUTPUT foreign)
  if(NOT foreign MATCHES "^${values}pipeline cache: ${cache} holds cache data with another header version, not used${saved}")
    message(FATAL_ERROR "Given a foreign cache ${program} printed:\n${foreign}")
  endif()
endfunction()

# gorlet_check_dynamic_rendering(<program>): the dynamic rendering example
# reads back the triangle's colour (1, 0.4, 0.2, 1) at the centre and the
# clear colour (0, 0, 0.6, 1) at the corner.
function(gorlet_check_dynamic_rendering program)
  gorlet_check_run(${program} "^dynamic_rendering: centre 255 102 51 255, corner 0 0 153 255\n$")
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
