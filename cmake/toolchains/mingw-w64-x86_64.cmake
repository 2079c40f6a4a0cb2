# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain, in its
# posix-threads flavour (std::thread, std::mutex and friends need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GORLET_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GORLET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GORLET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GORLET_MINGW_TRIPLE}-windres)

# Target libraries and headers come from the MinGW sysroot and from
# GORLET_WINDOWS_DEPS, a prefix holding the Windows builds of dependencies
# (scripts/build-windows.sh makes one); programs such as glslangValidator and
# python3 come from the host.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GORLET_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${GORLET_MINGW_TRIPLE} ${GORLET_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables carry the C and C++ runtimes and winpthread inside them,
# so a Windows machine needs nothing beside them but a Vulkan loader.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
