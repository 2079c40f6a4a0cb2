"""The per-phase distributions of the programs as one SVG, side by side on
a shared logarithmic time axis (the phases span five orders of magnitude,
from the sub-microsecond uniform write to the multi-millisecond present).

Each program gets a strip per phase: a line from p1 to p99, a box from p25
to p75, a thick mark at the median and small marks at p10 and p90.
"""

from __future__ import annotations

import math
from xml.sax.saxutils import escape

from labels import BASELINE, format_nanos, ratio_name

COLOURS = {"skarv": "#4c72b0", "brindok": "#dd8452", "vkhpp": "#55a868", "control": "#8c8c8c"}
LABEL_WIDTH = 130
PLOT_WIDTH = 620
RATIO_WIDTH = 210
# One strip per program.
STRIP_ROOM = 20
STRIP_HEIGHT = 14
TOP = 78
BOTTOM = 40


def svg_start(width: float, height: float) -> list[str]:
    """The opening element and white background of every picture the report draws."""
    return [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
    ]


def _axis_range(analysis: dict) -> tuple[int, int]:
    low, high = math.inf, 0.0
    for entry in analysis["phases"].values():
        for program in analysis["programs"]:
            d = entry[program]
            if d:
                low = min(low, max(d["quantiles"]["p1"], 1.0))
                high = max(high, max(d["quantiles"]["p99"], 1.0))
    if high == 0:
        return 1, 8
    return math.floor(math.log10(low)), max(math.ceil(math.log10(high)), math.floor(math.log10(low)) + 1)


def _decade_label(exponent: int) -> str:
    units = ("ns", "µs", "ms", "s")
    unit = min(max(exponent, 0) // 3, len(units) - 1)
    return f"{10 ** (exponent - 3 * unit):g} {units[unit]}"


def render_svg(analysis: dict) -> str:
    first, last = _axis_range(analysis)
    phases = list(analysis["phases"].items())
    programs = analysis["programs"]
    ratio_names = [ratio_name(p) for p in programs if p != BASELINE]
    row_height = 6 + STRIP_ROOM * max(len(programs), len(ratio_names), 2)
    width = LABEL_WIDTH + PLOT_WIDTH + RATIO_WIDTH
    height = TOP + row_height * len(phases) + BOTTOM

    def x(nanos: float) -> float:
        # Zero-length spans sit at 1 ns, the left end of any log axis.
        value = math.log10(max(nanos, 1.0))
        return LABEL_WIDTH + (value - first) / (last - first) * PLOT_WIDTH

    out = [
        *svg_start(width, height),
        f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
        f"Frame phases: {escape(', '.join(programs))}</text>",
        f'<text x="{width / 2}" y="40" text-anchor="middle" fill="#555">'
        f"{escape(str(analysis['meta'].get('environment', '')))}; line p1-p99, box p25-p75, bar median</text>",
    ]
    for i, program in enumerate(programs):
        lx = LABEL_WIDTH + i * 150
        out.append(f'<rect x="{lx}" y="52" width="14" height="10" fill="{COLOURS[program]}"/>')
        out.append(f'<text x="{lx + 20}" y="61">{program}</text>')
    out.append(f'<text x="{LABEL_WIDTH + PLOT_WIDTH + 10}" y="61" font-weight="bold">median ratio [95%]</text>')

    plot_bottom = TOP + row_height * len(phases)
    for row in range(1, len(phases), 2):
        out.append(f'<rect x="0" y="{TOP + row * row_height - 4}" width="{width}" height="{row_height}" '
                   'fill="#f4f4f4"/>')
    for exponent in range(first, last + 1):
        gx = x(10.0 ** exponent)
        out.append(f'<line x1="{gx:.1f}" y1="{TOP - 6}" x2="{gx:.1f}" y2="{plot_bottom}" stroke="#ddd"/>')
        out.append(f'<text x="{gx:.1f}" y="{plot_bottom + 16}" text-anchor="middle" fill="#555">'
                   f"{escape(_decade_label(exponent))}</text>")
    out.append(f'<text x="{LABEL_WIDTH + PLOT_WIDTH / 2}" y="{plot_bottom + 32}" text-anchor="middle" '
               'fill="#555">time per frame (log scale)</text>')

    for row, (phase, entry) in enumerate(phases):
        top = TOP + row * row_height
        out.append(f'<text x="{LABEL_WIDTH - 10}" y="{top + row_height / 2}" text-anchor="end" '
                   f'font-weight="bold">{escape(phase)}</text>')
        for i, program in enumerate(programs):
            d = entry[program]
            if not d:
                continue
            q = d["quantiles"]
            cy = top + 4 + i * (STRIP_HEIGHT + 6) + STRIP_HEIGHT / 2
            colour = COLOURS[program]
            out.append(f'<g><title>{program} {escape(phase)}: median {escape(format_nanos(d["median"]))}, '
                       f'p90 {escape(format_nanos(d["p90"]))}, p99 {escape(format_nanos(d["p99"]))}</title>')
            out.append(f'<line x1="{x(q["p1"]):.1f}" y1="{cy}" x2="{x(q["p99"]):.1f}" y2="{cy}" '
                       f'stroke="{colour}" stroke-width="1.5"/>')
            for tick in ("p10", "p90"):
                out.append(f'<line x1="{x(q[tick]):.1f}" y1="{cy - 4}" x2="{x(q[tick]):.1f}" y2="{cy + 4}" '
                           f'stroke="{colour}"/>')
            left, right = x(q["p25"]), x(q["p75"])
            out.append(f'<rect x="{left:.1f}" y="{cy - STRIP_HEIGHT / 2}" width="{max(right - left, 1.5):.1f}" '
                       f'height="{STRIP_HEIGHT}" fill="{colour}" fill-opacity="0.45" stroke="{colour}"/>')
            mx = x(d["median"])
            out.append(f'<line x1="{mx:.1f}" y1="{cy - STRIP_HEIGHT / 2 - 2}" x2="{mx:.1f}" '
                       f'y2="{cy + STRIP_HEIGHT / 2 + 2}" stroke="black" stroke-width="2.5"/>')
            out.append("</g>")
        for i, name in enumerate(ratio_names):
            ratio = entry["ratios"].get(name)
            if not ratio or ratio["low"] is None:
                continue
            colour = "#2a7d2a" if ratio["low"] <= 1.0 <= ratio["high"] or ratio["high"] < 1.02 else "#b22222"
            text = f"{ratio['value']:.3f}  [{ratio['low']:.3f}, {ratio['high']:.3f}]"
            # Beside the strip of the program it compares.
            ty = top + 4 + (i + 1) * (STRIP_HEIGHT + 6) + STRIP_HEIGHT / 2 + 4
            out.append(f'<text x="{LABEL_WIDTH + PLOT_WIDTH + 10}" y="{ty:.1f}" fill="#555">'
                       f'{escape(name.split("/")[0])}</text>')
            out.append(f'<text x="{LABEL_WIDTH + PLOT_WIDTH + 70}" y="{ty:.1f}" fill="{colour}">{text}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
