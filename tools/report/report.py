"""The side-by-side report of a benchmark session: which runs there were,
the raw records (CSV), the per-phase statistics of every program with the
ratio of each program's median to the baseline's (brindok/skarv,
vkhpp/skarv), and the start-up and clean-up spans.

Everything here works on finished runs, so a report can be made again from
a session folder's raw outputs (`gorlet_bench.py report DIR`).
"""

from __future__ import annotations

import csv
import json
import math
import signal
from dataclasses import dataclass, field
from pathlib import Path

from bench_output import RECORD_LABELS, SUMMARY_SPANS, ParseError, ProgramOutput, parse_program_output
from labels import BASELINE, CONTROL, DESCRIPTIONS, PROGRAMS, WRAPPER, format_nanos, ratio_name
import picture
import stats

CONTROL_NOTE = ("the session could not resolve differences that small")
# The frame phases of the report: the eight recorded ones, and the frame
# without its pacing sleep and event processing.
PHASES = RECORD_LABELS[:8] + ("total - update",)
# The summary spans compared between the programs (the loop span is the sum
# of the frames, already covered by the phases).
SPANS = ("preinit", "init", "upload", "cleanup")
LOGGER_START_LINE = "Initializing logger"
# The status of a program that SIGINT ended (killed by it, as subprocess
# gives it), after it printed all its records and its summary as after a
# close request.
INTERRUPTED_EXIT = -signal.SIGINT
PERCENTILES = {"median": 0.5, "p90": 0.9, "p99": 0.99}


@dataclass
class Run:
    program: str
    round: int
    status: str  # "complete", "failed" or "interrupted"
    message: str = ""
    exit_code: int | None = None
    output: ProgramOutput = field(default_factory=ProgramOutput)

    @property
    def name(self) -> str:
        return f"round-{self.round}-{self.program}"


def classify_run(program: str, round_: int, stdout: str, stderr: str, exit_code: int | None,
                 interrupted: bool = False, expected_exit: int = 0) -> Run:
    """One run from what it printed and how it ended. A run is complete when
    it exited with `expected_exit` (0 after a close request,
    INTERRUPTED_EXIT after the session's SIGINT on Wayland) and printed its
    summary, or, stopped by the session (`interrupted`), printed its summary
    and ended by the SIGTERM it was sent; its frames are kept in every case,
    since each record was printed whole."""
    run = Run(program, round_, "complete", exit_code=exit_code)
    try:
        run.output = parse_program_output(stdout)
    except ParseError as error:
        run.status, run.message = "failed", f"unreadable output: {error}"
        return run
    if interrupted:
        # Stopped by the session's SIGTERM, the program shut down in order and
        # printed everything: a whole run, only shorter.
        if run.output.summary is not None and exit_code == -signal.SIGTERM:
            run.message = "stopped by the user"
            return run
        run.status, run.message = "interrupted", "stopped by the user"
        return run
    problem = [line for line in stderr.splitlines() if line.strip() and not line.startswith(LOGGER_START_LINE)]
    if exit_code != expected_exit or run.output.summary is None:
        run.status = "failed"
        if problem:
            run.message = problem[-1].strip()
        elif exit_code is None:
            run.message = "did not end"
        elif exit_code < 0:
            run.message = f"killed by signal {-exit_code}"
        elif exit_code != expected_exit:
            run.message = f"exit status {exit_code}"
        else:
            run.message = "ended without a summary"
    return run


def phase_values(run: Run, warmup: int) -> dict[str, list[int]]:
    """Each phase's values over the run's frames, after the first `warmup`."""
    records = run.output.records[warmup:]
    values = {label: [r[i] for r in records] for i, label in enumerate(RECORD_LABELS[:8])}
    values["total - update"] = [r[8] - r[7] for r in records]
    return values


def _distribution(values: list[int]) -> dict:
    ordered = sorted(values)
    result = {name: stats.percentile(ordered, p) for name, p in PERCENTILES.items()}
    result["count"] = len(ordered)
    # For the picture: the box and whiskers.
    result["quantiles"] = {f"p{q:g}": stats.percentile(ordered, q / 100) for q in (1, 10, 25, 50, 75, 90, 99)}
    return result


def _ratio_json(ratio: stats.Ratio | None) -> dict | None:
    if ratio is None:
        return None
    return {"value": ratio.value, "low": ratio.low, "high": ratio.high, "method": ratio.method}


def session_programs(runs: list[Run]) -> list[str]:
    """The programs of a session in report order, the baseline first."""
    ran = {run.program for run in runs}
    return [program for program in PROGRAMS if program in ran]


def _paired(per_round: dict[str, list[list]]) -> tuple[dict[str, list[list]], list[int]]:
    """The rounds to compare: those in which every program has values, so
    that the medians shown and their ratios come from the same rounds. Only
    when no round has them all (a session stopped in its first round) does
    each program keep all it has."""
    programs = list(per_round)
    both = [i for i in range(len(per_round[programs[0]])) if all(per_round[p][i] for p in programs)]
    if not both or len(programs) < 2:
        return per_round, []
    return {program: [per_round[program][i] for i in both] for program in programs}, both


def _peers(programs: list[str]) -> list[str]:
    return [program for program in programs if program != BASELINE] if BASELINE in programs else []


def _with_ratios(entry: dict, ratios: dict) -> dict:
    """Every peer's ratio under "ratios"; "ratio" stays brindok/skarv's, or
    the only peer's, for readers of the two-program report."""
    entry["ratios"] = ratios
    entry["ratio"] = ratios.get(ratio_name(WRAPPER), next(iter(ratios.values()), None))
    return entry


def analyse(runs: list[Run], meta: dict, warmup: int) -> dict:
    """The report's content as plain data (what report.json holds)."""
    rounds = sorted({run.round for run in runs})
    by_key = {(run.program, run.round): run for run in runs}
    programs = session_programs(runs) or [BASELINE]
    peers = _peers(programs)
    phases = {}
    for phase in PHASES:
        per_round = {program: [] for program in programs}
        for program in programs:
            for round_ in rounds:
                run = by_key.get((program, round_))
                per_round[program].append(phase_values(run, warmup)[phase] if run else [])
        used, both = _paired(per_round)
        entry = {}
        for program in programs:
            pooled = [v for values in used[program] for v in values]
            entry[program] = _distribution(pooled) if pooled else None
        _with_ratios(entry, {ratio_name(peer): _ratio_json(stats.median_ratio(used[peer], used[BASELINE]))
                             if both else None for peer in peers})
        entry["rounds_compared"] = [rounds[i] for i in both]
        phases[phase] = entry

    spans = {}
    for span in SPANS:
        per_round = {program: [] for program in programs}
        for program in programs:
            for round_ in rounds:
                run = by_key.get((program, round_))
                summary = run.output.summary if run and run.status == "complete" else None
                per_round[program].append([summary.spans[span]] if summary else [])
        used, both = _paired(per_round)
        entry = {}
        for program in programs:
            values = [v for r in used[program] for v in r]
            entry[program] = {"median": stats.median(values), "rounds": len(values)} if values else None
        ratios = {}
        for peer in peers:
            if len(both) >= 2:
                ratios[ratio_name(peer)] = _ratio_json(stats.median_ratio(used[peer], used[BASELINE]))
            elif both:
                # One value each: a ratio, but nothing to draw an interval from.
                base = entry[BASELINE]["median"]
                value = entry[peer]["median"] / base if base else math.inf
                ratios[ratio_name(peer)] = {"value": value, "low": None, "high": None, "method": "none"}
            else:
                ratios[ratio_name(peer)] = None
        _with_ratios(entry, ratios)
        entry["rounds_compared"] = [rounds[i] for i in both]
        spans[span] = entry

    return {
        "programs": programs,
        "meta": dict(meta, warmup_frames=warmup, bootstrap={
            "resamples": stats.BOOTSTRAP_RESAMPLES, "seed": stats.BOOTSTRAP_SEED,
            "confidence": stats.CONFIDENCE}),
        "runs": [
            {"program": run.program, "round": run.round, "status": run.status, "message": run.message,
             "frames": len(run.output.records),
             "iterations": run.output.summary.iterations if run.output.summary else None}
            for run in sorted(runs, key=lambda r: (r.round, PROGRAMS.index(r.program)))
        ],
        "phases": phases,
        "spans": spans,
    }


def format_ratio(ratio: dict | None) -> str:
    if ratio is None:
        return "-"
    if math.isinf(ratio["value"]):
        return "inf"
    if ratio["low"] is None:
        return f"{ratio['value']:.3f}  (one round: no interval)"
    return f"{ratio['value']:.3f}  [{ratio['low']:.3f}, {ratio['high']:.3f}]"


def render_text(analysis: dict) -> str:
    meta = analysis["meta"]
    programs = analysis["programs"]
    peers = _peers(programs)
    ratio_columns = [ratio_name(peer) for peer in peers]
    named = [f"{p} ({DESCRIPTIONS[p]})" for p in peers]
    against = (", ".join(named[:-1]) + " and " + named[-1] if len(named) > 1 else "".join(named)) or "-"
    lines = [
        f"Gorlet: {against} against {BASELINE} ({DESCRIPTIONS[BASELINE]})",
        f"{meta.get('rounds', '?')} rounds of {meta.get('frames', '?')} frames, {meta.get('draws', 25)} draws per frame, "
        f"programs in balanced order ({', '.join(programs)}); {meta.get('environment', 'unknown environment')}",
    ]
    if meta.get("driver_why"):
        lines.append(f"driver: {meta['driver_why']}")
    lines += [
        f"first {meta['warmup_frames']} frames of every run left out; only rounds in which every program ran "
        "are compared",
        f"ratio = program median / {BASELINE} median; [interval] = {meta['bootstrap']['confidence']:.0%} bootstrap "
        f"interval over rounds, over frames with one round ({meta['bootstrap']['resamples']} resamples, seed {meta['bootstrap']['seed']})",
        "",
    ]
    ratio_width = 30
    header = f"{'phase':<15}" + "".join(
        f"{program + ' median':>15}{'p90':>10}{'p99':>10}{'frames':>8}" for program in programs
    ) + "".join(f"   {name + '  [interval]':<{ratio_width}}" for name in ratio_columns)
    lines += [header.rstrip(), "-" * len(header.rstrip())]
    for phase, entry in analysis["phases"].items():
        row = f"{phase:<15}"
        for program in programs:
            d = entry[program]
            if d is None:
                row += f"{'-':>15}{'-':>10}{'-':>10}{0:>8}"
            else:
                row += (f"{format_nanos(d['median']):>15}{format_nanos(d['p90']):>10}"
                        f"{format_nanos(d['p99']):>10}{d['count']:>8}")
        row += "".join(f"   {format_ratio(entry['ratios'][name]):<{ratio_width}}" for name in ratio_columns)
        lines.append(row.rstrip())
    unresolved = control_excludes_one(analysis)
    if unresolved:
        lines.append(f"{ratio_name(CONTROL)} excludes 1.00 in {', '.join(unresolved)}: {CONTROL_NOTE}")
    span_header = f"{'span':<15}" + "".join(f"{program + ' median':>16}" for program in programs) + \
        f"{'rounds':>10}" + "".join(f"   {name + '  [interval]':<{ratio_width}}" for name in ratio_columns)
    lines += ["", span_header.rstrip(), "-" * len(span_header.rstrip())]
    for span, entry in analysis["spans"].items():
        medians = "".join(f"{format_nanos(entry[p]['median']) if entry[p] else '-':>16}" for p in programs)
        counts = "/".join(str(entry[p]["rounds"] if entry[p] else 0) for p in programs)
        row = f"{span:<15}{medians}{counts:>10}" + "".join(
            f"   {format_ratio(entry['ratios'][name]):<{ratio_width}}" for name in ratio_columns)
        lines.append(row.rstrip())
    lines += ["", "runs:"]
    for run in analysis["runs"]:
        text = f"  round {run['round']} {run['program']:<8} {run['frames']:>6} frames  {run['status']}"
        if run["message"]:
            text += f": {run['message']}"
        lines.append(text)
    return "\n".join(lines) + "\n"


def control_excludes_one(analysis: dict) -> list[str]:
    """The phases whose control/skarv interval, as printed (three
    decimals), lies wholly above or below 1.00: two runs of one binary told
    apart, so differences of that size are not the programs'."""
    name = ratio_name(CONTROL)
    return [phase for phase, entry in analysis["phases"].items()
            if (ratio := entry["ratios"].get(name)) and ratio["low"] is not None
            and not round(ratio["low"], 3) <= 1.0 <= round(ratio["high"], 3)]


def write_records(out_dir: Path, runs: list[Run]) -> None:
    """frames.csv: every frame of every run, spans in nanoseconds;
    summaries.csv: one line per run with its summary spans."""
    ordered = sorted(runs, key=lambda r: (r.round, PROGRAMS.index(r.program)))
    with open(out_dir / "frames.csv", "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["program", "round", "frame", *RECORD_LABELS])
        for run in ordered:
            for index, record in enumerate(run.output.records):
                writer.writerow([run.program, run.round, index, *record])
    with open(out_dir / "summaries.csv", "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["program", "round", "status", "frames", "iterations", "per_iteration",
                         *SUMMARY_SPANS, "message"])
        for run in ordered:
            summary = run.output.summary
            spans = [summary.spans[s] for s in SUMMARY_SPANS] if summary else [""] * len(SUMMARY_SPANS)
            writer.writerow([run.program, run.round, run.status, len(run.output.records),
                             summary.iterations if summary else "", summary.per_iteration if summary else "",
                             *spans, run.message])


def write_report(out_dir: Path, runs: list[Run], meta: dict, warmup: int) -> str:
    """Writes the records, report.json, report.txt and phases.svg; returns the text."""
    out_dir.mkdir(parents=True, exist_ok=True)
    write_records(out_dir, runs)
    analysis = analyse(runs, meta, warmup)
    (out_dir / "report.json").write_text(json.dumps(analysis, indent=2, ensure_ascii=False) + "\n")
    text = render_text(analysis)
    (out_dir / "report.txt").write_text(text)
    (out_dir / "phases.svg").write_text(picture.render_svg(analysis))
    return text


# ---- raw outputs of a session folder ----

def save_raw(out_dir: Path, run_name: str, stdout: str, stderr: str, status: dict) -> None:
    raw = out_dir / "raw"
    raw.mkdir(parents=True, exist_ok=True)
    (raw / f"{run_name}.stdout").write_text(stdout)
    (raw / f"{run_name}.stderr").write_text(stderr)
    (raw / f"{run_name}.json").write_text(json.dumps(status) + "\n")


def load_raw(out_dir: Path) -> list[Run]:
    """The runs of a session folder, classified again from their raw outputs."""
    runs = []
    for status_file in sorted((out_dir / "raw").glob("round-*.json")):
        status = json.loads(status_file.read_text())
        base = status_file.with_suffix("")
        runs.append(classify_run(status["program"], status["round"],
                                 base.with_suffix(".stdout").read_text(), base.with_suffix(".stderr").read_text(),
                                 status.get("exit_code"), status.get("interrupted", False),
                                 status.get("expected_exit", 0)))
    return runs
