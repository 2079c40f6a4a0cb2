"""What the report, its picture and the sweep all print: the programs of a
session, the name of a program's ratio to the baseline and the rendering of
a duration. A module of its own, below the three, so that none of them
imports another for these."""

from __future__ import annotations

PROGRAMS = ("skarv", "brindok", "vkhpp", "control")  # baseline first, the control last
BASELINE, WRAPPER, VKHPP, CONTROL = PROGRAMS
# What each program is, for the report's headings.
DESCRIPTIONS = {"skarv": "raw Vulkan", "brindok": "through the wrapper", "vkhpp": "through Vulkan-Hpp's RAII layer",
                "control": "skarv run again"}


def ratio_name(program: str) -> str:
    return f"{program}/{BASELINE}"


def format_nanos(nanos: float | None) -> str:
    """A duration with three significant digits in a fitting unit."""
    if nanos is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if nanos >= scale:
            value = nanos / scale
            break
    else:
        unit, value = "ns", float(nanos)
    digits = 0 if value >= 100 else 1 if value >= 10 else 2
    if unit == "ns":
        digits = 0
    return f"{value:.{digits}f} {unit}"
