#!/usr/bin/env bash
# The tests of the Wayland build (GORLET_WINDOW_SYSTEM=wayland): the window
# shell and the three programs on a headless weston of each test's own, with
# no X display, and a short session of `scripts/run.sh --wayland`. Builds
# only what those tests need, in <build>-wayland (GLFW for Wayland comes
# from Debian's glfw3 source package, fetched on the first configure).
#
#   scripts/test-wayland.sh [ctest options]
# GORLET_TEST_BUILD_DIR names the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${GORLET_TEST_BUILD_DIR:-build}-wayland
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORLET_BUILD_TESTS=ON -DGORLET_WINDOW_SYSTEM=wayland \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target skarv brindok vkhpp gorlet_test_layer \
  gorlet_wayland_window_test gorlet_wayland_programs_test
ctest --test-dir "$build" --output-on-failure -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -R '^Wayland' "$@"
