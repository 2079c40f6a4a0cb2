# The copies a build without Python compiles are what the generator makes of
# the registry now. After a change of the generator, refresh them with
#   cmake --build <build> --target brindok_core_update_pregenerated
file(GLOB generated RELATIVE ${GENERATED} ${GENERATED}/*)
file(GLOB pregenerated RELATIVE ${PREGENERATED} ${PREGENERATED}/*)
if(NOT generated STREQUAL pregenerated)
  message(FATAL_ERROR "Generated: ${generated}\nChecked in: ${pregenerated}\n"
                      "Refresh with the target brindok_core_update_pregenerated.")
endif()
foreach(name IN LISTS generated)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED}/${name} ${PREGENERATED}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${PREGENERATED}/${name} differs from the generator's output; "
                        "refresh with the target brindok_core_update_pregenerated.")
  endif()
endforeach()
