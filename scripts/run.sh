#!/usr/bin/env bash
# Runs the two benchmarks side by side and reports what the wrapper costs.
#
#   scripts/run.sh [--rounds R] [--frames N] [--warmup W] [--out DIR] [--xvfb]
#       skarv and brindok in alternation, R rounds (default 5) of N frames
#       (default 2000) each, every run ended by its window's close request;
#       then the report, printed and written to DIR (default
#       build-release/report-<time>). Ctrl-C stops the session and reports
#       what ran. GORLET_ROUNDS, GORLET_FRAMES and GORLET_WARMUP set the
#       defaults.
#   scripts/run.sh --callgrind [--frames K] [--warmup W] [--repeat n] [--out DIR]
#       instructions per frame in the project's own code, under callgrind,
#       brindok beside skarv (default: frames 6 to 35 of one run of each).
#
# The programs run on your display and Vulkan device when there are both,
# otherwise (and always with --callgrind) on a private Xvfb with lavapipe.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# A plain Release build: the line tables that instruction counts are
# attributed by come with every build (cmake/line_tables.cmake).
build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
  -DGORLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target skarv brindok gorlet_close_window gorlet_counted_clock -j "$(nproc)" >/dev/null

mode=run
if [[ "${1:-}" == "--callgrind" ]]; then
  mode=callgrind
  shift
fi
exec python3 tools/report/gorlet_bench.py "$mode" --build-dir "$build" "$@"
