#!/usr/bin/env bash
# Cross-builds brindok.exe, the libraries and the tests that can run on
# Windows, with Debian's MinGW-w64 compiler.
#
#   scripts/build-windows.sh [build dir]      (default: build-windows)
#
# GLFW has no Windows build in Debian, so the script builds GLFW 3.3.8, the
# version of libglfw3-dev, from Debian's own source package, fetched by
# scripts/fetch-debian-source.sh through the machine's apt sources into apt
# state of its own inside the build dir. Header-only dependencies (glm, the Vulkan
# headers, fmt in its header-only mode, GoogleTest's sources) are the Debian
# ones, reached through a private include prefix so that no Linux system
# header is seen by the cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath -m "${1:-build-windows}")
jobs=${GORLET_JOBS:-$(nproc)}
toolchain=$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake

glfw_version=3.3.8
glfw_debian_version=3.3.8-1

deps=$build/deps        # what the project's build finds as its Windows prefix
work=$build/deps-build  # GLFW's source (with its private apt state) and build

mkdir -p "$deps/include" "$work"

# Private include prefix: only the header trees the project includes.
for dir in fmt glm vulkan vk_video; do
  ln -sfn "/usr/include/$dir" "$deps/include/$dir"
done
# The registry of those headers, beside them as a Vulkan-Headers install has
# it, where the build looks for vk.xml.
mkdir -p "$deps/share/vulkan"
ln -sfn /usr/share/vulkan/registry "$deps/share/vulkan/registry"

if [[ ! -f "$deps/lib/cmake/glfw3/glfw3Config.cmake" ]]; then
  glfw_source=$(scripts/fetch-debian-source.sh "glfw3=$glfw_debian_version" "$work/glfw3-source")

  echo "build-windows: building GLFW $glfw_version for Windows" >&2
  cmake -S "$glfw_source" -B "$work/glfw" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF >/dev/null
  cmake --build "$work/glfw" -j "$jobs" >/dev/null
  cmake --install "$work/glfw" >/dev/null
fi

if [[ ! -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]]; then
  echo "build-windows: building GoogleTest for Windows" >&2
  cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/googletest" -j "$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
fi

cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGORLET_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORLET_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
