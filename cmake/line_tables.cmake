# Line tables for counted runs. Instructions counted under callgrind are
# attributed to components by the source file of each instruction, so every
# build of the project's code carries DWARF 4 line tables (valgrind 3.19
# cannot read the DWARF 5 that clang writes). A build without -g gets line
# tables only (-g1), which leaves the generated code unchanged; a build with
# -g keeps its level. The options come after the build type's flags, and
# -gdwarf-4 alone would mean full debug information to GCC, hence the order.
#
# Only the builds that are counted need them: a test build (its counted run
# of the programs) and scripts/run.sh's Release build, which asks for them.
# Any other build, a subproject's or a library build for installing, gets
# the debug information its build type asks for and nothing more.
option(GORLET_LINE_TABLES "Give the project's code the line tables that counted runs need"
       ${GORLET_BUILD_TESTS})
if(GORLET_LINE_TABLES AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-gdwarf-4)
  if(CMAKE_CONFIGURATION_TYPES)
    set(gorlet_configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(gorlet_configs ${CMAKE_BUILD_TYPE})
  endif()
  set(gorlet_without_g "")
  foreach(config IN LISTS gorlet_configs)
    string(TOUPPER "${config}" upper)
    if(NOT " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}} " MATCHES " -g([1-3]|gdb|dwarf[-0-9]*)? ")
      list(APPEND gorlet_without_g ${config})
    endif()
  endforeach()
  if(gorlet_without_g)
    list(JOIN gorlet_without_g "," gorlet_without_g)
    add_compile_options("$<$<CONFIG:${gorlet_without_g}>:-g1>")
  endif()
  unset(gorlet_configs)
  unset(gorlet_without_g)
endif()
