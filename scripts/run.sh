#!/usr/bin/env bash
# Runs the three benchmarks side by side and reports what the wrapper and
# Vulkan-Hpp cost against raw Vulkan. `scripts/run.sh --help` lists the options.
# Builtins only, so that the help needs nothing installed.
usage() {
  local text
  IFS= read -r -d '' text <<'USAGE' || true
usage: scripts/run.sh [--rounds R] [--frames N] [--warmup W] [--out DIR] [--driver null|lavapipe] [--xvfb]
                      [--draws N] [--sweep LIST] [--programs LIST] [--wayland]
       scripts/run.sh --callgrind [--frames K] [--warmup W] [--repeat n] [--out DIR] [--driver null|lavapipe]
                      [--draws N] [--programs LIST] [--cold]
       scripts/run.sh --help

Timed session (default): skarv (raw Vulkan), brindok (the wrapper), vkhpp
(Vulkan-Hpp's RAII layer) and control (skarv run a second time), each round
in the order of a row of a balanced Latin square, so that over every four
rounds each program takes every place once and follows every other once;
every run ended by its window's close request; then the report, printed
and written to DIR. control/skarv shows how far two runs of one binary
differ: a ratio the session cannot tell from control's is noise.
  --rounds R        rounds, each running every program once (default 8, or GORLET_ROUNDS)
  --frames N        frames per run (default 1000, or GORLET_FRAMES); a multiple of
                    1000 ends each run at a batch line
  --warmup W        first frames of every run left out of the statistics
                    (default 10, or GORLET_WARMUP)
  --out DIR         output folder (default build-release/report-<time>)
  --driver D        null: the Khronos mock ICD, a driver whose every call returns
                    at once, so the frame is the programs' own work and the 4 ms
                    pacing; lavapipe: Mesa's CPU renderer. Both on a private Xvfb.
                    Default: the display's Vulkan device when there is a display
                    and a GPU, otherwise null, because on lavapipe rendering and
                    presenting on the CPU take nearly all of a 20 ms frame and
                    hide what the programs' code costs
  --xvfb            the same as --driver lavapipe
  --draws N         copies of the mesh drawn per frame by every program, 1 to
                    100000 (default 25, the scene's own)
  --sweep LIST      comma-separated draw counts, e.g. 25,250,2500: a session and a
                    count per draw count, then the command phase and its
                    instructions per draw against the draw count (sweep.svg) and
                    the cost per draw that brindok and vkhpp add over skarv
  --programs LIST   comma-separated subset, e.g. vkhpp or brindok,vkhpp; skarv,
                    the baseline, and control always run (default: all)
  --wayland         the programs built for Wayland (build-release-wayland), on
                    lavapipe under a private headless weston with no X display;
                    no client can close another's window there, so each run is
                    ended by SIGINT, which the programs take as a close request
                    (not with --xvfb, --driver or --sweep)
Ctrl-C stops the session and reports what ran.

Counted mode (--callgrind): instructions per frame in the project's own code
under callgrind, by phase and in all, and each program's overhead over
skarv per frame, per phase and per Vulkan call of the frame; always on a
private Xvfb.
  --frames K        frames counted per program (default 30, or GORLET_CALLGRIND_FRAMES)
  --warmup W        frames run before the counted ones, at least 1
                    (default 5, or GORLET_CALLGRIND_WARMUP)
  --repeat n        runs per program; more than one checks that the counts repeat exactly
  --out DIR         output folder (default build-release/callgrind-<time>)
  --driver D        null or lavapipe (default lavapipe)
  --draws N         as above
  --programs LIST   as above (default: skarv, brindok, vkhpp)
  --cold            also the cache lines and the pages each phase is the first
                    of its frame to reach: a run of each program under
                    callgrind's cache simulation per last level (lines; 4 KiB
                    pages, 64 of them), emptied at every frame's event poll as
                    the pacing sleep empties a busy machine's (cold.txt). What
                    a phase pays for them depends on the machine; how many
                    there are does not

The first call installs what is missing (scripts/setup.sh) and builds
build-release, the null driver included (from Debian's vulkan-tools source
package, fetched through this machine's apt sources).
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
scripts/setup.sh

mode=run
if [[ "${1:-}" == "--callgrind" ]]; then
  mode=callgrind
  shift
fi
build=build-release
# Bad options stop here, before anything is built.
python3 tools/report/gorlet_bench.py check "$mode" --build-dir "$build" "$@"

# The null driver is built unless the session asks for lavapipe.
targets=(skarv brindok vkhpp gorlet_close_window gorlet_counted_clock gorlet_cold_frames gorlet_mock_icd)
options=()
previous=""
for argument in "$@"; do
  if [[ "$argument" == "--xvfb" || "$argument" == "--driver=lavapipe" \
        || ( "$previous" == "--driver" && "$argument" == "lavapipe" ) ]]; then
    targets=("${targets[@]/gorlet_mock_icd}")
  fi
  # The programs alone, built for Wayland in a build of their own.
  if [[ "$argument" == "--wayland" ]]; then
    build=build-release-wayland
    options=(-DGORLET_WINDOW_SYSTEM=wayland)
    targets=(skarv brindok vkhpp)
  fi
  previous=$argument
done

# A plain Release build with the line tables that instruction counts are
# attributed by (cmake/line_tables.cmake).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" \
  -DGORLET_BUILD_TESTS=OFF -DGORLET_LINE_TABLES=ON "${options[@]}" >/dev/null
cmake --build "$build" --target ${targets[*]} -j "$(nproc)" >/dev/null

exec python3 tools/report/gorlet_bench.py "$mode" --build-dir "$build" "$@"
