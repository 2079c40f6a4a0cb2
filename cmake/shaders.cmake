# gorlet_add_shader(<target> <glsl source> <spv output>): compiles GLSL to
# SPIR-V at build time and attaches the output to <target>.
function(gorlet_add_shader target source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/src/assets
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V ${source} -o ${output}
    DEPENDS ${source}
    COMMENT "SPIR-V ${output}")
  target_sources(${target} PRIVATE ${output})
endfunction()
