#!/usr/bin/env bash
# Runs the three benchmarks side by side and reports what the wrapper and
# Vulkan-Hpp cost against raw Vulkan. `scripts/run.sh --help` lists the options.
# Builtins only, so that the help needs nothing installed.
usage() {
  local text
  IFS= read -r -d '' text <<'USAGE' || true
usage: scripts/run.sh [--rounds R] [--frames N] [--warmup W] [--out DIR] [--xvfb | --wayland] [--programs LIST]
       scripts/run.sh --callgrind [--frames K] [--warmup W] [--repeat n] [--out DIR] [--programs LIST]
       scripts/run.sh --help

Timed session (default): skarv (raw Vulkan), brindok (the wrapper) and vkhpp
(Vulkan-Hpp's RAII layer) in alternation, each round starting one program
further along (skarv brindok vkhpp, brindok vkhpp skarv, vkhpp skarv brindok,
...), every run ended by its window's close request; then the report, printed
and written to DIR.
  --rounds R        rounds, each running every program once (default 5, or GORLET_ROUNDS)
  --frames N        frames per run (default 2000, or GORLET_FRAMES); a multiple of
                    1000 ends each run at a batch line
  --warmup W        first frames of every run left out of the statistics
                    (default 10, or GORLET_WARMUP)
  --out DIR         output folder (default build-release/report-<time>)
  --xvfb            a private Xvfb with lavapipe even when there is a display
  --wayland         the programs built for Wayland (build-release-wayland), on a
                    private headless weston with lavapipe and no X display; no
                    client can close another's window there, so each run is
                    ended by SIGINT, which the programs take as a close request
  --programs LIST   comma-separated subset, e.g. vkhpp or brindok,vkhpp; skarv,
                    the baseline, always runs (default: all three)
Ctrl-C stops the session and reports what ran.

Counted mode (--callgrind): instructions per frame in the project's own code
under callgrind, always on a private Xvfb with lavapipe.
  --frames K        frames counted per program (default 30, or GORLET_CALLGRIND_FRAMES)
  --warmup W        frames run before the counted ones, at least 1
                    (default 5, or GORLET_CALLGRIND_WARMUP)
  --repeat n        runs per program; more than one checks that the counts repeat exactly
  --out DIR         output folder (default build-release/callgrind-<time>)
  --programs LIST   as above (default: all three)

The programs run on your display and Vulkan device when there are both,
otherwise on a private Xvfb with lavapipe. The first call installs what is
missing (scripts/setup.sh) and builds build-release.
USAGE
  printf '%s' "$text"
}
for argument in "$@"; do
  if [[ "$argument" == "--help" || "$argument" == "-h" ]]; then
    usage
    exit 0
  fi
done

set -euo pipefail
cd "$(dirname "$0")/.."

mode=run
if [[ "${1:-}" == "--callgrind" ]]; then
  mode=callgrind
  shift
fi
wayland=false
for argument in "$@"; do
  [[ "$argument" == "--wayland" ]] && wayland=true
done
if [[ $mode == callgrind && $wayland == true ]]; then
  echo "run.sh: --wayland is for timed sessions; the counted mode runs on a private Xvfb" >&2
  exit 2
fi

scripts/setup.sh

# A plain Release build: the line tables that instruction counts are
# attributed by come with every build (cmake/line_tables.cmake).
build=build-release
options=()
targets=(skarv brindok vkhpp gorlet_close_window gorlet_counted_clock)
if [[ $wayland == true ]]; then
  build=build-release-wayland
  options=(-DGORLET_WINDOW_SYSTEM=wayland)
  targets=(skarv brindok vkhpp)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
  -DGORLET_BUILD_TESTS=OFF "${options[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null

exec python3 tools/report/gorlet_bench.py "$mode" --build-dir "$build" "$@"
