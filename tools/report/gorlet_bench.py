#!/usr/bin/env python3
"""The benchmark session behind scripts/run.sh.

  gorlet_bench.py run --build-dir DIR [--rounds R] [--frames N] [--warmup W] [--out DIR] [--xvfb]
                      [--driver null|lavapipe] [--draws N] [--sweep LIST] [--programs LIST] [--wayland]
      skarv, brindok, vkhpp and the control (skarv again), R rounds of N
      frames each in balanced order, then the report (report.txt,
      report.json, phases.svg, frames.csv, summaries.csv and the raw
      outputs) in the output folder; with --sweep a session and a count
      per draw count, and the cost per draw (sweep.txt, sweep.svg).
      --wayland: the programs of a Wayland build, on lavapipe under a
      private headless weston, each run ended by SIGINT.
  gorlet_bench.py callgrind --build-dir DIR [--frames K] [--warmup W] [--repeat n] [--out DIR]
                      [--driver null|lavapipe] [--draws N] [--programs LIST] [--cold]
      instructions per frame in the project's own code, under callgrind;
      with --cold also the cache lines and pages each phase is the first
      of its frame to reach (cold.txt, cold.json).
  gorlet_bench.py report DIR [--warmup W]
      the report of an earlier session (or of every session of a sweep,
      and the sweep's) again, from its raw outputs.
  gorlet_bench.py measured [--timed DIR --counted DIR [--sweep DIR]]
      docs/MEASURED.md (and the record it is written from,
      docs/MEASURED.json) from a timed session, a counted one and maybe a
      sweep; without the folders, the page again from the record.
  gorlet_bench.py check MODE [OPTIONS]
      only checks the options of MODE (run or callgrind), before a build.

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
import labels  # noqa: E402
import report  # noqa: E402
import session  # noqa: E402

# Short rounds and many of them, two full balanced squares of the four
# programs: a round's runs lie close in time, so the machine's drift over
# minutes moves all programs of a round together.
DEFAULT_ROUNDS = 8
DEFAULT_FRAMES = 1000
DEFAULT_WARMUP = 10
MAX_DRAWS = 100_000
# The counts of a sweep: exact, so a few frames serve.
SWEEP_CALLGRIND_FRAMES = 10
SWEEP_CALLGRIND_WARMUP = 2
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


def _draws(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        value = 0
    if not 1 <= value <= MAX_DRAWS:
        raise argparse.ArgumentTypeError(f"must be a whole number of draws from 1 to {MAX_DRAWS:,}, not '{text}'")
    return value


def _sweep(text: str) -> tuple[int, ...]:
    values = tuple(sorted({_draws(part.strip()) for part in text.split(",")}))
    if len(values) < 2:
        raise argparse.ArgumentTypeError(f"needs at least two different draw counts, not '{text}'")
    return values


def _programs(text: str) -> tuple[str, ...]:
    """A comma-separated subset of the programs; the baseline and, in a
    timed session, the control always run."""
    chosen = {name.strip() for name in text.split(",") if name.strip()}
    unknown = chosen - set(labels.PROGRAMS)
    if unknown:
        raise argparse.ArgumentTypeError(f"unknown program {', '.join(sorted(unknown))} "
                                         f"(choose from {', '.join(labels.PROGRAMS)})")
    chosen |= {labels.BASELINE, labels.CONTROL}
    return tuple(program for program in labels.PROGRAMS if program in chosen)


class _Parser(argparse.ArgumentParser):
    """Bad options stop with one line naming the option and what it takes."""

    def error(self, message: str):
        self.exit(2, f"run.sh: {message}\n")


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


def _driver(args) -> str | None:
    return "lavapipe" if args.xvfb and args.driver is None else args.driver


def _with_draws(env: dict, draws: int) -> dict:
    return dict(env, BK_GORLET_DRAWS=str(draws))


def command_run(args) -> int:
    build_dir = args.build_dir.resolve()
    out_dir = (args.out or _default_out(build_dir, "sweep" if args.sweep else "report")).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    if args.wayland:
        chosen = environment.choose_wayland()
    else:
        chosen = environment.choose(build_dir, _driver(args))
    try:
        if args.sweep:
            return _sweep_sessions(args, build_dir, out_dir, chosen)
        return _session(args, build_dir, out_dir, chosen, args.draws)
    finally:
        chosen.stop()


def _session(args, build_dir: Path, out_dir: Path, chosen, draws: int) -> int:
    out_dir.mkdir(parents=True, exist_ok=True)
    print(f"run: {args.rounds} rounds of {args.frames} frames, {draws} draws, on {chosen.description}; "
          f"output in {out_dir}", file=sys.stderr)
    meta = {"rounds": args.rounds, "frames": args.frames, "draws": draws, "environment": chosen.description,
            "driver": chosen.driver, "driver_why": chosen.why,
            "cpu": _cpu_model(), "started": datetime.datetime.now().isoformat(timespec="seconds")}
    (out_dir / "session.json").write_text(json.dumps(meta, indent=2) + "\n")
    meta["programs"] = list(args.programs)
    config = session.SessionConfig(build_dir, out_dir, args.rounds, args.frames, args.warmup,
                                   _with_draws(chosen.env, draws), chosen.description, args.programs,
                                   end_by_signal=args.wayland)
    runs, stopped = session.run_session(config)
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


def _sweep_sessions(args, build_dir: Path, out_dir: Path, chosen) -> int:
    """A session and a count of every program per draw count, then the cost
    per draw against the draw count."""
    import callgrind
    import sweep

    status = 0
    for draws in args.sweep:
        folder = out_dir / sweep.folder_name(draws)
        status = _session(args, build_dir, folder, chosen, draws) or status
        if status == 130:
            return status
        counted = callgrind.measure(build_dir, folder / "callgrind", _with_draws(chosen.env, draws),
                                    SWEEP_CALLGRIND_FRAMES, SWEEP_CALLGRIND_WARMUP, 1, chosen.description,
                                    _counted_programs(args.programs), {"draws": draws, "driver": chosen.driver})
        if not counted.ok:
            print(counted.text, end="", file=sys.stderr)
            status = 1
    text = sweep.write_sweep(out_dir)
    print(text, end="")
    print(f"run: sweep in {out_dir}", file=sys.stderr)
    return status


def _counted_programs(programs: tuple[str, ...]) -> tuple[str, ...]:
    """The counted runs repeat exactly, so they have no control."""
    return tuple(program for program in programs if program != labels.CONTROL)


def command_report(args) -> int:
    out_dir = args.dir.resolve()
    if not (out_dir / "session.json").exists() and any(out_dir.glob("draws-*/session.json")):
        import sweep

        for folder in sorted(out_dir.glob("draws-*/")):
            _report_again(folder, args.warmup)
        print(sweep.write_sweep(out_dir), end="")
        return 0
    print(_report_again(out_dir, args.warmup), end="")
    return 0


def _report_again(out_dir: Path, warmup: int) -> str:
    meta = json.loads((out_dir / "session.json").read_text())
    runs = report.load_raw(out_dir)
    if not runs:
        sys.exit(f"gorlet_bench: no runs in {out_dir / 'raw'}")
    return report.write_report(out_dir, runs, meta, warmup)


def command_callgrind(args) -> int:
    import callgrind

    build_dir = args.build_dir.resolve()
    out_dir = (args.out or _default_out(build_dir, "callgrind")).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    # Always a software driver (lavapipe unless asked otherwise), never the
    # display's device: a fixed driver keeps the count repeatable.
    chosen = environment.choose(build_dir, args.driver or "lavapipe")
    try:
        print(f"callgrind: {args.warmup} + {args.frames} frames of each program, {args.draws} draws, on "
              f"{chosen.description}; output in {out_dir}", file=sys.stderr)
        result = callgrind.measure(build_dir, out_dir, _with_draws(chosen.env, args.draws), args.frames,
                                   args.warmup, args.repeat, chosen.description, _counted_programs(args.programs),
                                   {"draws": args.draws, "driver": chosen.driver,
                                    "environment": chosen.description, "cpu": _cpu_model(),
                                    "started": datetime.datetime.now().isoformat(timespec="seconds")})
        print(result.text, end="")
        cold = None
        if args.cold:
            cold = callgrind.measure_cold(build_dir, out_dir, _with_draws(chosen.env, args.draws), args.frames,
                                          args.warmup, _counted_programs(args.programs))
            print("\n" + cold.text, end="")
    finally:
        chosen.stop()
    print(f"callgrind: report in {out_dir}", file=sys.stderr)
    return 0 if result.ok and (cold is None or cold.ok) else 1


def command_measured(args) -> int:
    import measured

    if (args.timed is None) != (args.counted is None) or (args.sweep and args.timed is None):
        sys.exit("gorlet_bench: measured takes both --timed and --counted (and maybe --sweep), or no folder")
    if args.timed is None:
        # The page again from its record, the figures as they were measured.
        measured.write(json.loads(measured.RECORD.read_text()))
        print(f"measured: {measured.PAGE} from {measured.RECORD}", file=sys.stderr)
        return 0
    measured.write(measured.read_sessions(args.timed, args.counted, args.sweep))
    folders = [str(folder) for folder in (args.timed, args.counted, args.sweep) if folder]
    print(f"measured: {measured.PAGE} from {', '.join(folders)}", file=sys.stderr)
    return 0


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="gorlet_bench.py", description=__doc__,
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
    run.add_argument("--xvfb", action="store_true", help="use a private Xvfb and lavapipe even with a display")
    _driver_options(run, "the display's device when there is one, else null")
    run.add_argument("--sweep", type=_sweep, help="comma-separated draw counts: a session and a count per draw count")
    run.add_argument("--wayland", action="store_true",
                     help="the programs of a Wayland build on lavapipe under a private headless weston, "
                          "each run ended by SIGINT")
    run.add_argument("--programs", type=_programs, default=labels.PROGRAMS,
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
    counted.add_argument("--programs", type=_programs, default=labels.PROGRAMS,
                         help="comma-separated subset to count (skarv always runs; default: all three)")
    counted.add_argument("--cold", action="store_true",
                         help="also the cache lines and pages each phase is the first of its frame to reach")
    _driver_options(counted, "lavapipe")
    counted.set_defaults(handler=command_callgrind)

    page = commands.add_parser("measured", help="docs/MEASURED.md from a timed and a counted session")
    page.add_argument("--timed", type=Path, help="the folder of a timed session")
    page.add_argument("--counted", type=Path, help="the folder of a counted session")
    page.add_argument("--sweep", type=Path, help="the folder of a sweep (run --sweep LIST)")
    page.set_defaults(handler=command_measured)
    return parser


def _driver_options(parser: argparse.ArgumentParser, default: str) -> None:
    parser.add_argument("--driver", choices=environment.DRIVERS, help=f"Vulkan driver on a private Xvfb (default: {default})")
    parser.add_argument("--draws", type=_draws, default=25, help="copies of the mesh drawn per frame (default 25)")


def parse(argv: list[str]) -> argparse.Namespace:
    parser = build_parser()
    args = parser.parse_args(argv)
    # The sweep's counts and the drivers run on an Xvfb; a Wayland build's
    # programs run on lavapipe under the session's own compositor.
    if getattr(args, "wayland", False) and (args.xvfb or args.driver or args.sweep):
        parser.error("--wayland runs the programs on lavapipe under a headless weston of its own: "
                     "it goes with neither --xvfb, --driver nor --sweep")
    return args


def main(argv: list[str]) -> int:
    if argv[:1] == ["check"]:
        # Options only, so that a bad one stops before anything is built.
        parse(argv[1:])
        return 0
    args = parse(argv)
    signal.signal(signal.SIGTERM, _stop_on_term)
    try:
        return args.handler(args)
    except RuntimeError as error:
        print(f"gorlet_bench: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
