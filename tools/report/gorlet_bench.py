#!/usr/bin/env python3
"""The benchmark session behind scripts/run.sh.

  gorlet_bench.py run --build-dir DIR [--rounds R] [--frames N] [--warmup W] [--out DIR]
                      [--xvfb | --wayland] [--programs LIST]
      skarv, brindok and vkhpp in alternation, R rounds of N frames each,
      every round starting one program further along the cycle,
      then the report (report.txt, report.json, phases.svg, frames.csv,
      summaries.csv and the raw outputs) in the output folder. --wayland:
      the programs of a Wayland build, on a private headless weston, each
      run ended by SIGINT.
  gorlet_bench.py callgrind --build-dir DIR [--frames K] [--warmup W] [--repeat n] [--out DIR]
                      [--programs LIST]
      instructions per frame in the project's own code, under callgrind.
  gorlet_bench.py report DIR [--warmup W]
      the report of an earlier session again, from its raw outputs.

Defaults come from GORLET_ROUNDS, GORLET_FRAMES and GORLET_WARMUP (and
GORLET_CALLGRIND_FRAMES, GORLET_CALLGRIND_WARMUP) when they are set.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import environment  # noqa: E402
import report  # noqa: E402
import session  # noqa: E402

DEFAULT_ROUNDS = 5
DEFAULT_FRAMES = 2000
DEFAULT_WARMUP = 10
DEFAULT_CALLGRIND_FRAMES = 30
DEFAULT_CALLGRIND_WARMUP = 5


def _env_int(name: str, default: int) -> int:
    value = os.environ.get(name)
    if value is None or value == "":
        return default
    try:
        return int(value)
    except ValueError:
        sys.exit(f"gorlet_bench: {name} must be a whole number, not \"{value}\"")


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _not_negative(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def _programs(text: str) -> tuple[str, ...]:
    """A comma-separated subset of the programs; the baseline always runs
    and each round keeps the report's order."""
    chosen = {name.strip() for name in text.split(",") if name.strip()}
    unknown = chosen - set(report.PROGRAMS)
    if unknown:
        raise argparse.ArgumentTypeError(f"unknown program {', '.join(sorted(unknown))} "
                                         f"(choose from {', '.join(report.PROGRAMS)})")
    chosen.add(report.BASELINE)
    return tuple(program for program in report.PROGRAMS if program in chosen)


def _default_out(build_dir: Path, kind: str) -> Path:
    return build_dir / f"{kind}-{datetime.datetime.now().strftime('%Y%m%d-%H%M%S')}"


def _cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def _stop_on_term(*_) -> None:
    raise KeyboardInterrupt


def command_run(args) -> int:
    build_dir = args.build_dir.resolve()
    out_dir = (args.out or _default_out(build_dir, "report")).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    if args.wayland:
        chosen = environment.choose_wayland()
    else:
        chosen = environment.choose(build_dir / "gorlet_close_window", args.xvfb)
    try:
        print(f"run: {args.rounds} rounds of {args.frames} frames on {chosen.description}; "
              f"output in {out_dir}", file=sys.stderr)
        meta = {"rounds": args.rounds, "frames": args.frames, "environment": chosen.description,
                "cpu": _cpu_model(), "started": datetime.datetime.now().isoformat(timespec="seconds")}
        (out_dir / "session.json").write_text(json.dumps(meta, indent=2) + "\n")
        meta["programs"] = list(args.programs)
        config = session.SessionConfig(build_dir, out_dir, args.rounds, args.frames, args.warmup, chosen.env,
                                       chosen.description, args.programs, end_by_signal=args.wayland)
        runs, stopped = session.run_session(config)
    finally:
        chosen.stop()
    if stopped:
        meta["stopped_early"] = True
        (out_dir / "session.json").write_text(json.dumps(meta, indent=2) + "\n")
    if not runs:
        print("run: nothing was gathered", file=sys.stderr)
        return 130 if stopped else 1
    text = report.write_report(out_dir, runs, meta, args.warmup)
    print(text, end="")
    print(f"run: report in {out_dir}", file=sys.stderr)
    if stopped:
        return 130
    return 0 if all(run.status == "complete" for run in runs) else 1


def command_report(args) -> int:
    out_dir = args.dir.resolve()
    meta = json.loads((out_dir / "session.json").read_text())
    runs = report.load_raw(out_dir)
    if not runs:
        sys.exit(f"gorlet_bench: no runs in {out_dir / 'raw'}")
    print(report.write_report(out_dir, runs, meta, args.warmup), end="")
    return 0


def command_callgrind(args) -> int:
    import callgrind

    build_dir = args.build_dir.resolve()
    out_dir = (args.out or _default_out(build_dir, "callgrind")).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    # Always the same device: a fixed software driver keeps the count repeatable.
    chosen = environment.choose(build_dir / "gorlet_close_window", force_xvfb=True)
    try:
        print(f"callgrind: {args.warmup} + {args.frames} frames of each program on {chosen.description}; "
              f"output in {out_dir}", file=sys.stderr)
        result = callgrind.measure(build_dir, out_dir, chosen.env, args.frames, args.warmup, args.repeat,
                                   chosen.description, args.programs)
    finally:
        chosen.stop()
    print(result.text, end="")
    print(f"callgrind: report in {out_dir}", file=sys.stderr)
    return 0 if result.ok else 1


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="gorlet_bench.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)

    run = commands.add_parser("run", help="alternating timed runs and their report")
    run.add_argument("--build-dir", type=Path, required=True,
                     help="the build with skarv, brindok, vkhpp, gorlet_close_window")
    run.add_argument("--rounds", type=_positive, default=_env_int("GORLET_ROUNDS", DEFAULT_ROUNDS))
    run.add_argument("--frames", type=_positive, default=_env_int("GORLET_FRAMES", DEFAULT_FRAMES),
                     help="frames per run (a multiple of 1000 ends each run at a batch line)")
    run.add_argument("--warmup", type=_not_negative, default=_env_int("GORLET_WARMUP", DEFAULT_WARMUP),
                     help="first frames of every run left out of the statistics")
    run.add_argument("--out", type=Path, help="output folder (default: BUILD/report-<time>)")
    display = run.add_mutually_exclusive_group()
    display.add_argument("--xvfb", action="store_true", help="use a private Xvfb and lavapipe even with a display")
    display.add_argument("--wayland", action="store_true",
                         help="the programs of a Wayland build on a private headless weston with lavapipe, "
                              "each run ended by SIGINT")
    run.add_argument("--programs", type=_programs, default=report.PROGRAMS,
                     help="comma-separated subset to run, e.g. vkhpp (skarv always runs; default: all three)")
    run.set_defaults(handler=command_run)

    again = commands.add_parser("report", help="the report of a session folder again")
    again.add_argument("dir", type=Path)
    again.add_argument("--warmup", type=_not_negative, default=_env_int("GORLET_WARMUP", DEFAULT_WARMUP))
    again.set_defaults(handler=command_report)

    counted = commands.add_parser("callgrind", help="instructions per frame under callgrind")
    counted.add_argument("--build-dir", type=Path, required=True)
    counted.add_argument("--frames", type=_positive,
                         default=_env_int("GORLET_CALLGRIND_FRAMES", DEFAULT_CALLGRIND_FRAMES))
    counted.add_argument("--warmup", type=_positive,
                         default=_env_int("GORLET_CALLGRIND_WARMUP", DEFAULT_CALLGRIND_WARMUP),
                         help="frames counted before the measured ones (at least 1: the first holds the loop entry)")
    counted.add_argument("--repeat", type=_positive, default=1,
                         help="runs per program; more than one checks that the counts repeat exactly")
    counted.add_argument("--out", type=Path, help="output folder (default: BUILD/callgrind-<time>)")
    counted.add_argument("--programs", type=_programs, default=report.PROGRAMS,
                         help="comma-separated subset to count (skarv always runs; default: all three)")
    counted.set_defaults(handler=command_callgrind)
    return parser


def main(argv: list[str]) -> int:
    args = build_parser().parse_args(argv)
    signal.signal(signal.SIGTERM, _stop_on_term)
    try:
        return args.handler(args)
    except RuntimeError as error:
        print(f"gorlet_bench: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
