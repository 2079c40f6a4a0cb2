# Sanitizer builds. GORLET_SANITIZE=ON builds every target of the project
# with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, and
# makes every finding fatal. Passing -fsanitize=... in CMAKE_CXX_FLAGS makes
# the same kind of build; code that must know asks the compiler
# (__SANITIZE_ADDRESS__, __has_feature), and CMake reads the flags for what
# the tests need around it (GORLET_SANITIZED).
option(GORLET_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(GORLET_SANITIZE)
  # GCC leaves float-cast-overflow out of "undefined"; clang has it in.
  set(GORLET_SANITIZE_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${GORLET_SANITIZE_FLAGS})
  add_link_options(${GORLET_SANITIZE_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis reports uninitialised members inside the standard
    # library's variant and vector once the sanitizers instrument them.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" gorlet_build_type)
if(GORLET_SANITIZE OR " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${gorlet_build_type}} " MATCHES " -fsanitize=[^ ]*address")
  set(GORLET_SANITIZED ON)
else()
  set(GORLET_SANITIZED OFF)
endif()
unset(gorlet_build_type)
