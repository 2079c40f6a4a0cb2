#!/usr/bin/env bash
# Builds brindok.exe and the Windows tests (scripts/build-windows.sh), runs
# those tests under Wine, then brindok.exe end to end from the Linux build's
# test suite.
#
#   scripts/test-windows.sh [Windows build dir] [Linux build dir]
#   (defaults: build-windows, and GORLET_TEST_BUILD_DIR or build)
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build=$(realpath -m "${1:-build-windows}")
linux_build=${2:-${GORLET_TEST_BUILD_DIR:-build}}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

scripts/build-windows.sh "$windows_build"
# Wine's X11 driver is chosen for the whole session by its first process, so
# all the tests under Wine share one X server.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$windows_build" --output-on-failure -j "$jobs"

cmake -S . -B "$linux_build" -DGORLET_BUILD_TESTS=ON -DGORLET_WINDOWS_BUILD_DIR="$windows_build" >/dev/null
cmake --build "$linux_build" -j "$(nproc)" --target gorlet_wine_brindok_exe_test
ctest --test-dir "$linux_build" --output-on-failure -R '^BrindokExeUnderWine\.'
