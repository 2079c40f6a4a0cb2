#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need.
# Idempotent: prints nothing and installs nothing when every package is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-19
  libgtest-dev libgmock-dev libbenchmark-dev
  libvulkan-dev libvulkan1 mesa-vulkan-drivers vulkan-validationlayers
  glslang-tools spirv-tools
  libglfw3-dev libglm-dev libfmt-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libwayland-dev
  extra-cmake-modules wayland-protocols libxkbcommon-dev
  xvfb weston
  python3 valgrind
  g++-mingw-w64-x86-64 wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
