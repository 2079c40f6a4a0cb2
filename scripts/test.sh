#!/usr/bin/env bash
# Sets up the machine, builds everything with the tests, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${GORLET_TEST_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORLET_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" "$@"
