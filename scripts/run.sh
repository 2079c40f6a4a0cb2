#!/usr/bin/env bash
# Builds the optimised programs and runs the two benchmarks, skarv first, then
# brindok, each from build-release so that "src/assets/*.spv" resolve.
#
# On a working display the windows open there and each run lasts until its
# window is closed (or 100 000 frames). Without one, both run under a private
# Xvfb on lavapipe and each run is ended after GORLET_RUN_SECONDS (default
# 10) by the window manager's close request; setting GORLET_RUN_SECONDS ends
# runs on a real display the same way. Each program's standard output goes to
# the terminal and to build-release/out/<program>.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGORLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target skarv brindok gorlet_close_window -j "$(nproc)" >/dev/null
mkdir -p "$build/out"

xvfb_pid=""
cleanup() { [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

close_after=${GORLET_RUN_SECONDS:-}
if [[ -n "${DISPLAY:-}" ]] && "$build/gorlet_close_window" --check-display 2>/dev/null; then
  echo "run: on display $DISPLAY" >&2
else
  # Xvfb picks a free display itself and reports it through the fd.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
  [[ -s "$display_file" ]] || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  lavapipe=$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n1 || true)
  [[ -z "$lavapipe" ]] || export VK_DRIVER_FILES=${VK_DRIVER_FILES:-$lavapipe}
  close_after=${close_after:-10}
  echo "run: no usable display, running under Xvfb on $DISPLAY for ${close_after} s each" >&2
fi

run_program() {
  local program=$1 title=$2 closer=""
  if [[ -n "$close_after" ]]; then
    "$build/gorlet_close_window" --title "$title" --after-ms "$((close_after * 1000))" --timeout-ms 120000 &
    closer=$!
  fi
  local status=0
  (cd "$build" && "./$program") | tee "$build/out/$program.txt" || status=$?
  # A program that stopped early leaves its closer waiting for the window.
  [[ -z "$closer" ]] || kill "$closer" 2>/dev/null || true
  [[ -z "$closer" ]] || wait "$closer" 2>/dev/null || true
  if [[ $status -ne 0 ]]; then
    echo "run: $program failed with status $status" >&2
    return "$status"
  fi
}

run_program skarv "Gorlet - skarv"
run_program brindok "Gorlet - Brindok"
