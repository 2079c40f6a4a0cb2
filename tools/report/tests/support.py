"""Shared pieces of the report tests: the import path and record text."""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
sys.path.insert(0, str(HERE.parent))


def record_text(spans: list[int]) -> str:
    """A record as the programs print it; `spans` are the eight phases, the
    total is their sum."""
    labels = ("preinit", "acquire", "uniform", "command", "submit", "present", "wait", "update")
    fields = [f"{label} = {value}" for label, value in zip(labels, spans)]
    return "{ " + ", ".join(fields + [f"total = {sum(spans)}"]) + " }"


def batch_line(records: list[list[int]]) -> str:
    return "MARK_BUFFER: [" + ", ".join(record_text(r) for r in records) + "]\n"


SUMMARY = (
    "\n"
    " preinit\t00.025_000_939 sec\n"
    "    init\t00.070_770_509 sec\n"
    "  upload\t00.000_102_322 sec\n"
    "    loop\t02.000_000_001 sec\t(___100 iterations/00.020_000_000 sec per iteration)\n"
    " cleanup\t00.020_229_212 sec\n"
    "\n"
    "   total\t02.115_000_000 sec\n"
    "\n"
)
LOGGER_LINE = "Initializing logger with max level of Trace (static max level: Off)\n"
