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

# gorlet_add_shader_header(<target> <glsl source> <header> <variable>):
# compiles GLSL to SPIR-V at build time as a header defining
# `const uint32_t <variable>[]`, which <target> includes from its build folder.
function(gorlet_add_shader_header target source header variable)
  get_filename_component(folder ${header} DIRECTORY)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --vn ${variable} ${source} -o ${header}
    DEPENDS ${source}
    COMMENT "SPIR-V ${header}")
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
