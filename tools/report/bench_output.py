"""Reading back what a benchmark program prints: the "MARK_BUFFER: " batch
lines of frame records and the summary at the end of a run.

A run that was cut short (a fatal stop, a kill) has batch lines but no
summary; that is a normal outcome here, not a parse error, so the caller
can still use the frames it got. Text that is neither is an error naming
the line.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

# The nine spans of a record, in printed order; "update" is the pacing sleep
# and event processing, "total" runs from the top of the frame to its end.
RECORD_LABELS = ("preinit", "acquire", "uniform", "command", "submit", "present", "wait", "update", "total")
SUMMARY_SPANS = ("preinit", "init", "upload", "loop", "cleanup", "total")

BATCH_PREFIX = "MARK_BUFFER: "
_RECORD = re.compile(
    r"\{ " + ", ".join(f"{label} = (0|[1-9][0-9]*)" for label in RECORD_LABELS) + r" \}"
)
_DURATION = r"([0-9]{2,})\.([0-9]{3})_([0-9]{3})_([0-9]{3}) sec"
_SPAN_LINE = re.compile(r" *([a-z]+)\t" + _DURATION)
_LOOP_LINE = re.compile(
    r"    loop\t" + _DURATION + r"\t\((_*[1-9][0-9]*) iterations/" + _DURATION + r" per iteration\)"
)


class ParseError(ValueError):
    pass


@dataclass
class Summary:
    """The summary's spans in nanoseconds, and the loop's iteration count."""

    spans: dict[str, int]
    iterations: int
    per_iteration: int


@dataclass
class ProgramOutput:
    # One list of records per batch line; a record is a tuple of the nine
    # spans in nanoseconds (RECORD_LABELS order).
    batches: list[list[tuple[int, ...]]] = field(default_factory=list)
    summary: Summary | None = None
    # Set when the text stops inside a line (a program killed mid-write).
    truncated: bool = False

    @property
    def records(self) -> list[tuple[int, ...]]:
        return [record for batch in self.batches for record in batch]


def _nanos(seconds: str, millis: str, micros: str, nanos: str) -> int:
    return int(seconds) * 1_000_000_000 + int(millis) * 1_000_000 + int(micros) * 1000 + int(nanos)


def parse_batch_line(line: str) -> list[tuple[int, ...]]:
    """The records of one "MARK_BUFFER: [...]" line (without its newline)."""
    if not line.startswith(BATCH_PREFIX + "[") or not line.endswith("]"):
        raise ParseError(f'not a batch line: "{line[:60]}"')
    body = line[len(BATCH_PREFIX) + 1 : -1]
    records = []
    at = 0
    while True:
        match = _RECORD.match(body, at)
        if not match:
            raise ParseError(f'record {len(records)}: malformed at "{body[at:at + 60]}"')
        record = tuple(int(value) for value in match.groups())
        if sum(record[:8]) != record[8]:
            raise ParseError(f"record {len(records)}: the phases do not add up to the total")
        records.append(record)
        at = match.end()
        if at == len(body):
            return records
        if not body.startswith(", ", at):
            raise ParseError(f'record {len(records)}: expected ", " at "{body[at:at + 60]}"')
        at += 2


def parse_summary(lines: list[str]) -> Summary:
    """The summary from its lines: empty, five spans, empty, total, empty."""
    if len(lines) != 9 or lines[0] or lines[6] or lines[8]:
        raise ParseError("the summary is not an empty line, five spans, an empty line, the total and an empty line")
    spans = {}
    iterations = per_iteration = 0
    for line, label in zip(lines[1:6] + [lines[7]], SUMMARY_SPANS):
        if label == "loop":
            match = _LOOP_LINE.fullmatch(line)
            if not match:
                raise ParseError(f'not a loop line: "{line}"')
            groups = match.groups()
            spans[label] = _nanos(*groups[0:4])
            count = groups[4]
            # Right-aligned in six characters, padded with "_"; longer counts whole.
            if len(count) != max(6, len(count.lstrip("_"))):
                raise ParseError(f'loop count not in a six-character field: "{line}"')
            iterations = int(count.lstrip("_"))
            per_iteration = _nanos(*groups[5:9])
        else:
            match = _SPAN_LINE.fullmatch(line)
            if not match or match.group(1) != label or len(line.split("\t")[0]) != 8:
                raise ParseError(f'not a "{label}" line: "{line}"')
            spans[label] = _nanos(*match.groups()[1:5])
    return Summary(spans, iterations, per_iteration)


def parse_program_output(text: str) -> ProgramOutput:
    """Batch lines, then optionally the summary. Raises ParseError with the
    line number on anything else."""
    output = ProgramOutput()
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    elif lines:
        # The last write was cut off; a batch line is written whole or not at all.
        output.truncated = True
        lines.pop()
    at = 0
    while at < len(lines) and lines[at].startswith(BATCH_PREFIX):
        try:
            output.batches.append(parse_batch_line(lines[at]))
        except ParseError as error:
            raise ParseError(f"line {at + 1}: {error}") from None
        at += 1
    if at < len(lines):
        try:
            output.summary = parse_summary(lines[at:])
        except ParseError as error:
            raise ParseError(f"line {at + 1}: {error}") from None
    return output
