#!/usr/bin/env bash
# Sets up the machine, builds everything with the tests, and runs them all.
#
#   scripts/test.sh [--sanitize] [ctest options]
#       --sanitize: the same suite in a build of everything with
#       AddressSanitizer and UndefinedBehaviorSanitizer (its own build
#       directory, <build>-sanitize); any finding fails the test it is in.
# GORLET_TEST_BUILD_DIR names the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${GORLET_TEST_BUILD_DIR:-build}
options=()
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  build="$build-sanitize"
  options=(-DGORLET_SANITIZE=ON)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORLET_BUILD_TESTS=ON "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" "$@"
