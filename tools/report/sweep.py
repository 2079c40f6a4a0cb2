"""Cost against scene size: a session and a count of every program per draw
count (`run --sweep 25,250,2500`), each in a folder of its own
(draws-N/, its count in draws-N/callgrind/), then for each program the
`command` phase per draw, in time and in instructions, against the draw
count (sweep.txt, sweep.json, sweep.svg), and the cost one more draw adds
over skarv.

The added cost per draw is the slope between the smallest and the largest
draw count of the program's difference to skarv: what a frame costs beside
its draws (the frame's fixed calls, the pacing) drops out.
"""

from __future__ import annotations

import json
import math
from pathlib import Path
from xml.sax.saxutils import escape

from picture import COLOURS, svg_start
from labels import BASELINE, CONTROL, PROGRAMS, format_nanos

PHASE = "command"
PANELS = (("ns", "command phase per draw (median)"), ("instructions", "command instructions per draw"))


def folder_name(draws: int) -> str:
    return f"draws-{draws}"


def collect(out_dir: Path) -> dict:
    """The command phase of every program at every draw count of a sweep
    folder: {"draws": [N …], "programs": {program: {N: {"ns", "instructions"}}}},
    per frame (not per draw), from each session's report.json and its
    count's report.json."""
    points: dict[str, dict[int, dict]] = {}
    draws_seen = []
    for folder in sorted(out_dir.glob("draws-*"), key=lambda p: int(p.name.split("-", 1)[1])):
        draws = int(folder.name.split("-", 1)[1])
        draws_seen.append(draws)
        timed = json.loads((folder / "report.json").read_text())
        counted_file = folder / "callgrind" / "report.json"
        counted = json.loads(counted_file.read_text()) if counted_file.is_file() else {"instructions": {}}
        for program in timed["programs"]:
            if program == CONTROL:
                continue
            phase = timed["phases"][PHASE].get(program)
            count = counted["instructions"].get(program, {})
            points.setdefault(program, {})[draws] = {
                "ns": phase["median"] if phase else None,
                "instructions": count.get(PHASE),
            }
    return {"draws": draws_seen, "programs": {p: points[p] for p in PROGRAMS if p in points}}


def added_per_draw(data: dict) -> dict:
    """Each program's cost per draw over skarv's, between the smallest and
    the largest draw count: {program: {"ns": …, "instructions": …}}."""
    low, high = min(data["draws"]), max(data["draws"])
    base = data["programs"][BASELINE]
    result = {}
    for program, points in data["programs"].items():
        if program == BASELINE:
            continue
        entry = {}
        for key, _ in PANELS:
            values = (points[high][key], base[high][key], points[low][key], base[low][key])
            entry[key] = None if None in values else \
                ((values[0] - values[1]) - (values[2] - values[3])) / (high - low)
        result[program] = entry
    return result


def render_text(data: dict, added: dict) -> str:
    programs = list(data["programs"])
    lines = [f"Cost per draw against the scene's draw count ({PHASE} phase: median time and instructions, "
             "each divided by the draws)", "",
             f"{'draws':>8}" + "".join(f"{p + ' time':>16}{p + ' instr':>16}" for p in programs)]
    for draws in data["draws"]:
        row = f"{draws:>8}"
        for program in programs:
            point = data["programs"][program].get(draws, {})
            ns, count = point.get("ns"), point.get("instructions")
            row += f"{format_nanos(ns / draws) if ns is not None else '-':>16}"
            row += f"{f'{count / draws:,.1f}' if count is not None else '-':>16}"
        lines.append(row)
    low, high = min(data["draws"]), max(data["draws"])
    lines += ["", f"added cost per draw over {BASELINE} (slope of the difference from {low} to {high} draws):"]
    for program, entry in added.items():
        ns = "-" if entry["ns"] is None else f"{entry['ns']:+.2f} ns"
        count = "-" if entry["instructions"] is None else f"{entry['instructions']:+.2f} instructions"
        lines.append(f"  {program:<8} {ns}, {count}")
    return "\n".join(lines) + "\n"


def _ticks(low: float, high: float) -> range:
    return range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)


def render_svg(data: dict) -> str:
    """Two log-log panels, time per draw and instructions per draw against
    the draw count, one line of points per program."""
    panel_width, panel_height, left, top, gap = 360, 260, 70, 70, 90
    width = left + 2 * panel_width + gap + 30
    height = top + panel_height + 70
    draws = data["draws"]
    out = [*svg_start(width, height),
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
           f"Cost per draw against the draw count ({PHASE} phase, log axes)</text>"]
    for i, program in enumerate(data["programs"]):
        lx = left + i * 120
        out.append(f'<rect x="{lx}" y="34" width="14" height="10" fill="{COLOURS[program]}"/>')
        out.append(f'<text x="{lx + 20}" y="43">{escape(program)}</text>')
    x_ticks = _ticks(min(draws), max(draws))
    for panel, (key, title) in enumerate(PANELS):
        x0 = left + panel * (panel_width + gap)
        values = [point[key] / n for points in data["programs"].values() for n, point in points.items()
                  if point.get(key) is not None and point[key] > 0]
        out.append(f'<text x="{x0 + panel_width / 2}" y="{top - 8}" text-anchor="middle" '
                   f'font-weight="bold">{escape(title)}</text>')
        out.append(f'<rect x="{x0}" y="{top}" width="{panel_width}" height="{panel_height}" fill="none" '
                   'stroke="#999"/>')
        if not values:
            continue
        y_ticks = _ticks(min(values), max(values))
        if len(y_ticks) < 2:
            y_ticks = range(y_ticks.start, y_ticks.start + 2)

        def px(n: float) -> float:
            return x0 + (math.log10(n) - x_ticks.start) / max(x_ticks.stop - 1 - x_ticks.start, 1) * panel_width

        def py(v: float) -> float:
            return top + panel_height - (math.log10(v) - y_ticks.start) / (y_ticks.stop - 1 - y_ticks.start) \
                * panel_height

        for exponent in x_ticks:
            gx = px(10.0 ** exponent)
            out.append(f'<line x1="{gx:.1f}" y1="{top}" x2="{gx:.1f}" y2="{top + panel_height}" stroke="#e4e4e4"/>')
            out.append(f'<text class="draws" x="{gx:.1f}" y="{top + panel_height + 16}" text-anchor="middle" '
                       f'fill="#555">{10 ** exponent:g}</text>')
        for exponent in y_ticks:
            gy = py(10.0 ** exponent)
            label = format_nanos(10.0 ** exponent) if key == "ns" else f"{10 ** exponent:g}"
            out.append(f'<line x1="{x0}" y1="{gy:.1f}" x2="{x0 + panel_width}" y2="{gy:.1f}" stroke="#e4e4e4"/>')
            out.append(f'<text x="{x0 - 6}" y="{gy + 4:.1f}" text-anchor="end" fill="#555">{escape(label)}</text>')
        out.append(f'<text x="{x0 + panel_width / 2}" y="{top + panel_height + 34}" text-anchor="middle" '
                   'fill="#555">draws per frame</text>')
        for program, points in data["programs"].items():
            shown = [(n, points[n][key] / n) for n in draws
                     if n in points and points[n].get(key) is not None and points[n][key] > 0]
            if not shown:
                continue
            colour = COLOURS[program]
            path = " ".join(f"{px(n):.1f},{py(v):.1f}" for n, v in shown)
            out.append(f'<polyline class="{escape(program)}" points="{path}" fill="none" stroke="{colour}" '
                       'stroke-width="2"/>')
            for n, v in shown:
                text = format_nanos(v) if key == "ns" else f"{v:,.1f}"
                out.append(f'<circle cx="{px(n):.1f}" cy="{py(v):.1f}" r="3.5" fill="{colour}">'
                           f"<title>{escape(program)}, {n} draws: {escape(text)} per draw</title></circle>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write_sweep(out_dir: Path) -> str:
    """sweep.json, sweep.txt and sweep.svg of a sweep folder; returns the text."""
    data = collect(out_dir)
    if len(data["draws"]) < 2 or BASELINE not in data["programs"]:
        raise RuntimeError(f"{out_dir} holds no sweep of two draw counts or more with {BASELINE}")
    added = added_per_draw(data)
    text = render_text(data, added)
    (out_dir / "sweep.json").write_text(json.dumps(
        {"draws": data["draws"], "programs": {p: {str(n): v for n, v in points.items()}
                                              for p, points in data["programs"].items()},
         "added_per_draw": added}, indent=2) + "\n")
    (out_dir / "sweep.txt").write_text(text)
    (out_dir / "sweep.svg").write_text(render_svg(data))
    return text
