"""docs/MEASURED.md, the one home of the project's measured figures.

  gorlet_bench.py measured --timed DIR --counted DIR [--sweep DIR]

reads the report.json of a timed session (`scripts/run.sh`) and of a
counted one (`scripts/run.sh --callgrind`), and the sweep.json of a sweep
(`scripts/run.sh --sweep LIST`) when one is given, keeps what it read in
docs/MEASURED.json, and writes docs/MEASURED.md from that record alone
(`gorlet_bench.py measured` without folders writes the page again from the
record, for a page whose wording changed). A figure on the page therefore
changes only when a session is measured again, and the page can be checked
against the record (`render`): a hand edit shows as a difference.

The page names each session's own facts (its date, machine and driver, as
its report records them) and the run.sh command that repeats it, rebuilt
from the options the report records.
"""

from __future__ import annotations

import datetime
import json
import shlex
from pathlib import Path

import callgrind
import environment
import labels
import report
import sweep

ROOT = Path(__file__).resolve().parent.parent.parent
PAGE = ROOT / "docs" / "MEASURED.md"
RECORD = ROOT / "docs" / "MEASURED.json"
CONTROL_RATIO = labels.ratio_name(labels.CONTROL)


def _report(folder: Path, kind: str, key: str) -> dict:
    path = folder / "report.json"
    try:
        data = json.loads(path.read_text())
    except (OSError, ValueError) as error:
        raise RuntimeError(f"{path}: no report of a {kind} session ({error})") from error
    if key not in data:
        raise RuntimeError(f"{path} is not the report of a {kind} session (it has no \"{key}\")")
    return data


def read_sessions(timed: Path, counted: Path, swept: Path | None = None) -> dict:
    """What the page is written from: both reports as they are, with their
    folders, the counted report's time (it records none of its own) and
    whether its runs were repeated; and a sweep's sweep.json with the meta
    of its sessions (those of its first draw count) and each session's
    control ratio in the phase the sweep compares."""
    timed, counted = timed.resolve(), counted.resolve()
    counted_report = _report(counted, "counted", "instructions")
    written = datetime.datetime.fromtimestamp((counted / "report.json").stat().st_mtime)
    repeat = None
    details = counted / "callgrind.json"
    if details.is_file():
        repeat = json.loads(details.read_text()).get("repeat")
    sessions = {
        "timed": {"folder": str(timed), "report": _report(timed, "timed", "phases")},
        "counted": {"folder": str(counted), "written": written.isoformat(timespec="seconds"), "repeat": repeat,
                    "report": counted_report},
    }
    cold = counted / "cold.json"
    if cold.is_file():
        sessions["counted"]["cold"] = json.loads(cold.read_text())
    if swept is not None:
        swept = swept.resolve()
        path = swept / "sweep.json"
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError) as error:
            raise RuntimeError(f"{path}: no sweep ({error})") from error
        reports = {n: _report(swept / sweep.folder_name(n), "timed", "phases") for n in data["draws"]}
        first = reports[min(data["draws"])]
        sessions["sweep"] = {"folder": str(swept), "sweep": data,
                             "meta": dict(first["meta"], programs=first["programs"]),
                             "controls": {str(n): r["phases"][sweep.PHASE]["ratios"].get(CONTROL_RATIO)
                                          for n, r in reports.items()}}
    return sessions


def _driver_options(meta: dict) -> list[str]:
    if meta.get("environment", "").startswith("headless weston"):
        return ["--wayland"]
    for driver in environment.DRIVERS:
        if meta.get("driver", "").startswith(f"{driver} ("):
            return ["--driver", driver]
    return []  # the display's own device, which a session takes when it has no --driver


def _programs_option(programs: list[str], every: tuple[str, ...]) -> list[str]:
    if set(every) <= set(programs):
        return []
    return ["--programs", ",".join(p for p in programs if p not in (labels.BASELINE, labels.CONTROL))]


def _command(words: list[str]) -> str:
    return "`" + shlex.join(words) + "`"


def timed_command(session: dict) -> str:
    data = session["report"]
    meta = data["meta"]
    return _command(["scripts/run.sh", "--rounds", str(meta["rounds"]), "--frames", str(meta["frames"]),
                     "--warmup", str(meta["warmup_frames"]), "--draws", str(meta.get("draws", 25)),
                     *_driver_options(meta), *_programs_option(data["programs"], labels.PROGRAMS),
                     "--out", session["folder"]])


def counted_command(session: dict) -> str:
    data = session["report"]
    meta = data["meta"]
    repeat = session.get("repeat") or {}
    return _command(["scripts/run.sh", "--callgrind", "--frames", str(meta["frames"]), "--warmup", str(meta["warmup"]),
                     "--draws", str(meta.get("draws", 25)), *_driver_options(meta),
                     *(["--repeat", str(repeat["runs"])] if repeat.get("runs", 1) > 1 else []),
                     *_programs_option(data["programs"], callgrind.PROGRAMS),
                     *(["--cold"] if "cold" in session else []), "--out", session["folder"]])


def sweep_command(session: dict) -> str:
    meta = session["meta"]
    return _command(["scripts/run.sh", "--rounds", str(meta["rounds"]), "--frames", str(meta["frames"]),
                     "--warmup", str(meta["warmup_frames"]), *_driver_options(meta),
                     *_programs_option(meta["programs"], labels.PROGRAMS),
                     "--sweep", ",".join(str(n) for n in session["sweep"]["draws"]), "--out", session["folder"]])


def _row(cells: list[str]) -> str:
    return "| " + " | ".join(cells) + " |"


def _table(head: list[str], rows: list[list[str]]) -> list[str]:
    return [_row(head), _row(["---"] + ["---:"] * (len(head) - 1)), *(_row(row) for row in rows)]


def _ratio_cell(ratio: dict | None) -> str:
    return report.format_ratio(ratio).replace("  ", " ")


def timed_section(session: dict) -> list[str]:
    data = session["report"]
    meta, programs = data["meta"], data["programs"]
    peers = [labels.ratio_name(p) for p in programs if p != labels.BASELINE]
    bootstrap = meta["bootstrap"]
    lines = [
        "## Time per frame phase",
        "",
        f"- Session: {meta['rounds']} rounds of {meta['frames']} frames of each program, {meta.get('draws', 25)} "
        f"draws per frame, the first {meta['warmup_frames']} frames of every run left out; started "
        f"{meta.get('started', '?')}.",
        f"- Machine: {meta.get('cpu', 'CPU not recorded')}; {meta.get('environment', '?')}.",
        f"- Driver: {meta.get('driver_why') or meta.get('driver', '?')}.",
        f"- Made by {timed_command(session)}.",
        "",
        f"Medians of every compared frame; ratio = program median / {labels.BASELINE} median, with its "
        f"{bootstrap['confidence']:.0%} bootstrap interval over rounds ({bootstrap['resamples']} resamples, "
        f"seed {bootstrap['seed']}).",
    ]
    if labels.CONTROL in programs:
        unresolved = report.control_excludes_one(data)
        lines.append(
            f"{labels.CONTROL} is {labels.BASELINE} run again: its interval excludes 1.00 in "
            f"{', '.join(unresolved)}, so there {report.CONTROL_NOTE}, and another program's ratio in "
            f"{'that phase' if len(unresolved) == 1 else 'those phases'} is worth no more."
            if unresolved else
            f"{labels.CONTROL} is {labels.BASELINE} run again: its interval holds 1.00 in every phase.")
    lines.append("")
    rows = [[phase] + [labels.format_nanos(entry[p]["median"]) if entry[p] else "-" for p in programs] +
            [_ratio_cell(entry["ratios"].get(name)) for name in peers]
            for phase, entry in data["phases"].items()]
    lines += _table(["phase", *programs, *peers], rows)
    lines.append("")
    rows = [[span] + [labels.format_nanos(entry[p]["median"]) if entry[p] else "-" for p in programs] +
            ["/".join(str(entry[p]["rounds"] if entry[p] else 0) for p in programs)] +
            [_ratio_cell(entry["ratios"].get(name)) for name in peers]
            for span, entry in data["spans"].items()]
    lines += _table(["span (median over rounds)", *programs, "rounds", *peers], rows)
    runs = data["runs"]
    incomplete = [run for run in runs if run["status"] != "complete"]
    lines += ["", f"Runs: {len(runs)}, " + ("all complete." if not incomplete else
              f"{len(runs) - len(incomplete)} complete; " + "; ".join(
                  f"round {run['round']} {run['program']} {run['status']}"
                  + (f" ({run['message']})" if run["message"] else "") for run in incomplete) + ".")]
    return lines


def counted_section(session: dict) -> list[str]:
    data = session["report"]
    meta = data["meta"]
    repeat = session.get("repeat")
    lines = [
        "## Instructions per frame",
        "",
        f"- Session: frames {meta['warmup'] + 1} to {meta['warmup'] + meta['frames']} of each program under "
        f"callgrind, the project's own code in the main thread's frame loop; "
        + (f"started {meta['started']}." if "started" in meta else f"report written {session['written']}."),
        f"- Machine and driver: " + (f"{meta['cpu']}; " if "cpu" in meta else "")
        + f"{meta.get('environment', meta.get('driver', '?'))}.",
        f"- Made by {counted_command(session)}.",
    ]
    if repeat and repeat.get("runs", 1) > 1:
        lines.append(f"- The {repeat['runs']} runs of each program gave "
                     + ("identical counts." if repeat.get("identical") else "counts that differ."))
    counts = data["instructions"]
    lines += ["", "```", *callgrind.phase_lines(counts, data["overhead"], meta.get("draws", 25)), "```"]
    cold = session.get("cold")
    if cold:
        lines += ["", f"Lines and pages each phase is the first of its frame to reach, per frame (frames "
                  f"{cold['warmup'] + 1} to {cold['warmup'] + cold['frames']}; callgrind's cache simulation emptied at "
                  "every frame's event poll, every object of the main thread; they repeat within a line or two):",
                  "", "```"]
        for index, level in enumerate(callgrind.COLD_LAST_LEVELS):
            lines += [""] * (index > 0) + callgrind.phase_table(f"cold {level} per frame", cold[level])
        lines.append("```")
    return lines


def sweep_section(session: dict) -> list[str]:
    meta, data = session["meta"], session["sweep"]
    points = {p: {int(n): v for n, v in by_draws.items()} for p, by_draws in data["programs"].items()}
    text = sweep.render_text({"draws": data["draws"], "programs": points}, data["added_per_draw"])
    return [
        "## Cost per draw",
        "",
        f"- Session: a timed session and a count of each program at each draw count, each session "
        f"{meta['rounds']} rounds of {meta['frames']} frames, the first {meta['warmup_frames']} frames of every run "
        f"left out; started {meta.get('started', '?')}.",
        f"- Machine: {meta.get('cpu', 'CPU not recorded')}; {meta.get('environment', '?')}.",
        f"- Made by {sweep_command(session)}.",
        f"- {CONTROL_RATIO} in the {sweep.PHASE} phase, which says how far its times per draw "
        "can be told apart: " + "; ".join(f"{n} draws {_ratio_cell(ratio)}" for n, ratio in session["controls"].items())
        + ".",
        "",
        "```", *text.splitlines(), "```",
    ]


def render(sessions: dict) -> str:
    """The page, from what `read_sessions` gave and nothing else."""
    folders = ["--timed", sessions["timed"]["folder"], "--counted", sessions["counted"]["folder"]]
    if "sweep" in sessions:
        folders += ["--sweep", sessions["sweep"]["folder"]]
    lines = [
        "# Measured figures",
        "",
        f"Written by `python3 tools/report/gorlet_bench.py measured {shlex.join(folders)}` from the "
        "sessions below (kept in `docs/MEASURED.json`); nothing else writes this page, so a figure here changes "
        "only when it is measured again. README.md, \"Reading the benchmark report\", says how to read them.",
        "",
        *timed_section(sessions["timed"]),
        "",
        *counted_section(sessions["counted"]),
    ]
    if "sweep" in sessions:
        lines += ["", *sweep_section(sessions["sweep"])]
    return "\n".join(lines) + "\n"


def write(sessions: dict, page: Path | None = None, record: Path | None = None) -> str:
    """Both files (docs/ unless given), each replaced whole once the page is rendered."""
    text = render(sessions)
    kept = json.dumps(sessions, indent=2, ensure_ascii=False) + "\n"
    for path, content in ((record or RECORD, kept), (page or PAGE, text)):
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(path.name + ".new")
        partial.write_text(content)
        partial.replace(path)
    return text
