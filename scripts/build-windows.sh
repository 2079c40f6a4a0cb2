#!/usr/bin/env bash
# Cross-builds brindok.exe, the libraries and the tests that can run on
# Windows, with Debian's MinGW-w64 compiler.
#
#   scripts/build-windows.sh [build dir]      (default: build-windows)
#
# GLFW has no Windows build in Debian, so the script builds GLFW 3.3.8, the
# version of libglfw3-dev, from Debian's own source package. The package is
# fetched with `apt-get source` through a source list, package lists and
# cache of the script's own inside the build dir: the machine's apt sources
# and lists stay untouched, and apt checks the source against the signed
# archive as for any package. Header-only dependencies (glm, the Vulkan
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
debian_mirror=${GORLET_DEBIAN_MIRROR:-http://deb.debian.org/debian}
debian_suite=bookworm

deps=$build/deps        # what the project's build finds as its Windows prefix
work=$build/deps-build  # apt's private state, GLFW's source and build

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
  apt_dir=$work/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $debian_mirror $debian_suite main" \
    >"$apt_dir/sources.list"
  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    # The private dirs belong to whoever runs the script; apt's download
    # user could not write into them.
    -o "APT::Sandbox::User=$(id -un)"
  )
  echo "build-windows: fetching the glfw3 $glfw_debian_version source package" >&2
  apt-get "${apt_options[@]}" -qq update
  rm -rf "$work/source"
  mkdir -p "$work/source"
  (cd "$work/source" && apt-get "${apt_options[@]}" -qq source "glfw3=$glfw_debian_version" >/dev/null)
  glfw_source=$work/source/glfw3-$glfw_version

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
