"""The side-by-side session: skarv, brindok, vkhpp (or the programs
chosen) and the control, skarv run a second time under the name `control`,
round after round, each run ended the way a person ends it, by the window's
close request, once it has done about the frames asked for. The order of a
round is a row of a balanced Latin square (schedule()): over a full square
every program runs in every place equally often and right after every other
program equally often, so whatever a run leaves behind (warm caches, a busy
driver, the X server's state, the machine's drift) falls on all programs
evenly; the control shows how far two runs of one binary differ.

The programs print their records only in batches of 1000, so the frame
count is known only at batch lines. A run of N frames is closed right at
its (N / 1000)-th batch line when N is a whole number of batches; otherwise
the rest is timed from the last batch line (or from the start, with the
start-up time of the program's previous run) at the frame time seen so far.
A few frames more run while the request travels; the report uses the frames
that were recorded.
"""

from __future__ import annotations

import os
import queue
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from bench_output import BATCH_PREFIX
import labels
import report
import stats

TITLES = {"skarv": "Gorlet - skarv", "brindok": "Gorlet - Brindok", "vkhpp": "Gorlet - vkhpp",
          labels.CONTROL: "Gorlet - skarv"}
# The binary each program of a session runs: the control is skarv again.
BINARIES = {labels.CONTROL: labels.BASELINE}
BATCH_SIZE = 1000
# Guesses for the very first run of a program, replaced by what runs show.
FIRST_STARTUP_SECONDS = 1.0
FIRST_FRAME_SECONDS = 0.015
# A run that is not over this long after its close request is killed.
CLOSE_GRACE_SECONDS = 30.0


@dataclass
class SessionConfig:
    build_dir: Path
    out_dir: Path
    rounds: int
    frames: int
    warmup: int
    env: dict
    environment: str
    # The programs of the session, the control included; schedule() orders them.
    programs: tuple[str, ...] = labels.PROGRAMS
    # Ends each run with SIGINT instead of the close request: on Wayland no
    # client can ask for another's window to close. A program ends such a
    # run as a closed window's, with the status of the signal.
    end_by_signal: bool = False


class Progress:
    """One status line on a terminal, plain lines otherwise."""

    def __init__(self) -> None:
        self.live = sys.stderr.isatty()
        self.last = ""

    def update(self, text: str) -> None:
        if text == self.last:
            return
        self.last = text
        sys.stderr.write("\r\033[K" + text if self.live else text + "\n")
        sys.stderr.flush()

    def line(self, text: str) -> None:
        sys.stderr.write(("\r\033[K" if self.live else "") + text + "\n")
        sys.stderr.flush()


def _stop_group(process: subprocess.Popen) -> None:
    """Ends a child started in its own session, and whatever it started."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        process.wait()


class Estimates:
    """Start-up and frame time of each program, from its latest run."""

    def __init__(self) -> None:
        self.startup = {}
        self.frame = {}

    def learn(self, run: report.Run) -> None:
        summary = run.output.summary
        if summary and summary.iterations:
            spans = summary.spans
            self.startup[run.program] = (spans["preinit"] + spans["init"] + spans["upload"]) / 1e9
            self.frame[run.program] = summary.per_iteration / 1e9


class ProgramRun:
    """One program run: reads its standard output as it comes and sends the
    close request when the frames are done."""

    def __init__(self, config: SessionConfig, program: str, round_: int, estimates: Estimates,
                 progress: Progress) -> None:
        self.config, self.program, self.round = config, program, round_
        self.estimates, self.progress = estimates, progress
        self.stdout_chunks: list[str] = []
        self.stderr_path = config.out_dir / "raw" / f"round-{round_}-{program}.stderr"
        self.process: subprocess.Popen | None = None
        self.closer: subprocess.Popen | None = None
        self.close_sent: float | None = None
        self.expected_exit = 0
        self.events: queue.Queue = queue.Queue()
        self.frames = 0
        self.batches = 0
        self.interrupted = False

    def _read(self) -> None:
        for raw in iter(self.process.stdout.readline, b""):
            line = raw.decode(errors="replace")
            self.stdout_chunks.append(line)
            if line.startswith(BATCH_PREFIX) and line.endswith("\n"):
                self.events.put(line.count("{ preinit = "))
        self.events.put(None)

    def _request_close(self) -> None:
        if self.close_sent is not None:
            return
        self.close_sent = time.monotonic()
        if self.config.end_by_signal:
            self.process.send_signal(signal.SIGINT)
            self.expected_exit = report.INTERRUPTED_EXIT
        else:
            self.closer = subprocess.Popen(
                [str(self.config.build_dir / "gorlet_close_window"), "--title", TITLES[self.program],
                 "--timeout-ms", "30000"],
                env=self.config.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def _status(self) -> str:
        return (f"round {self.round}/{self.config.rounds}  {self.program:<8} "
                f"{self.frames:>6} / {self.config.frames} frames")

    def _stop_on_interrupt(self, reader: threading.Thread) -> int | None:
        """The user's Ctrl-C: one SIGTERM, which the program takes as a close
        request (it shuts down in order, prints every record and its summary
        and then ends by the signal). A second Ctrl-C, or a program that has
        not ended after the grace period, ends it at once."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            try:
                self.process.wait(timeout=CLOSE_GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                _stop_group(self.process)
        except KeyboardInterrupt:
            _stop_group(self.process)
        reader.join(timeout=5)
        return self.process.returncode

    def run(self) -> report.Run:
        """Runs to the end. Ctrl-C stops the program as a close request does
        (`interrupted` is then set): a run that printed its summary is
        complete, one that did not comes back as "interrupted" with the frames
        it printed."""
        config = self.config
        whole_batches, rest = divmod(config.frames, BATCH_SIZE)
        frame_time = self.estimates.frame.get(self.program, FIRST_FRAME_SECONDS)
        startup = self.estimates.startup.get(self.program, FIRST_STARTUP_SECONDS)
        started = time.monotonic()
        close_at = started + startup + rest * frame_time if whole_batches == 0 else None
        # Closes a run that stalls: far beyond any frame time seen on lavapipe.
        deadline = started + 60 + config.frames * 0.2
        self.stderr_path.parent.mkdir(parents=True, exist_ok=True)
        interrupted = False
        with open(self.stderr_path, "w") as stderr:
            # The program runs as it is: it flushes each batch line itself.
            self.process = subprocess.Popen([str(config.build_dir / BINARIES.get(self.program, self.program))],
                                            cwd=config.build_dir,
                                            env=config.env, stdout=subprocess.PIPE, stderr=stderr,
                                            start_new_session=True)
            reader = threading.Thread(target=self._read, daemon=True)
            reader.start()
            self.progress.update(self._status())
            try:
                while True:
                    try:
                        event = self.events.get(timeout=0.05)
                    except queue.Empty:
                        event = 0
                    if event is None:
                        break
                    now = time.monotonic()
                    if event:
                        self.frames += event
                        self.batches += 1
                        self.progress.update(self._status())
                        if self.batches == whole_batches:
                            if rest == 0:
                                self._request_close()
                            else:
                                close_at = now + rest * frame_time
                    if self.close_sent is None and ((close_at is not None and now >= close_at) or now >= deadline):
                        self._request_close()
                    if self.close_sent is not None and now - self.close_sent > CLOSE_GRACE_SECONDS:
                        _stop_group(self.process)
                reader.join()
                exit_code = self.process.wait()
            except KeyboardInterrupt:
                interrupted = True
                exit_code = self._stop_on_interrupt(reader)
            finally:
                if self.closer is not None:
                    _stop_group(self.closer)
        stdout = "".join(self.stdout_chunks)
        stderr_text = self.stderr_path.read_text(errors="replace")
        self.interrupted = interrupted
        run = report.classify_run(self.program, self.round, stdout, stderr_text, exit_code, interrupted,
                                  self.expected_exit)
        report.save_raw(config.out_dir, run.name, stdout, stderr_text,
                        {"program": self.program, "round": self.round, "exit_code": exit_code,
                         "expected_exit": self.expected_exit,
                         "interrupted": interrupted, "seconds": round(time.monotonic() - started, 3)})
        return run


def _run_line(run: report.Run, seconds: float) -> str:
    records = run.output.records
    text = f"round {run.round}  {run.program:<8} {len(records):>6} frames in {seconds:5.1f} s"
    if records:
        text += f", median frame {labels.format_nanos(stats.median([r[8] for r in records]))}"
    if run.status != "complete":
        text += f"  {run.status.upper()}: {run.message}"
    return text


def latin_square(k: int) -> list[list[int]]:
    """A balanced Latin square of k treatments (Williams): its rows hold
    every index once, every index takes every place equally often, and
    every ordered pair of indices stands next to each other equally often
    (once in k rows for even k; twice in 2k rows for odd k, the rows then
    followed by their mirror images)."""
    first, low, high = [0], 1, k - 1
    while len(first) < k:
        first.append(low)
        low += 1
        if len(first) < k:
            first.append(high)
            high -= 1
    rows = [[(index + shift) % k for index in first] for shift in range(k)]
    if k % 2 and k > 1:
        rows += [row[::-1] for row in rows]
    return rows


def schedule(programs: tuple[str, ...], rounds: int) -> list[tuple[int, str]]:
    """The runs of a session in order, as (round, program): round r (from 1)
    runs the programs in the order of row (r - 1) mod n of the balanced
    Latin square of their number (n rows), so a session of a multiple of n
    rounds is balanced for place and predecessor."""
    rows = latin_square(len(programs))
    return [(round_, programs[index]) for round_ in range(1, rounds + 1)
            for index in rows[(round_ - 1) % len(rows)]]


def run_session(config: SessionConfig) -> tuple[list[report.Run], bool]:
    """All rounds in the order of schedule(); returns the runs and whether the
    user stopped the session early. Programs that fail do not stop the
    session."""
    progress = Progress()
    estimates = Estimates()
    runs: list[report.Run] = []
    try:
        for round_, program in schedule(config.programs, config.rounds):
            started = time.monotonic()
            program_run = ProgramRun(config, program, round_, estimates, progress)
            run = program_run.run()
            runs.append(run)
            if program_run.interrupted:
                progress.line(_run_line(run, time.monotonic() - started))
                raise KeyboardInterrupt
            estimates.learn(run)
            progress.line(_run_line(run, time.monotonic() - started))
    except KeyboardInterrupt:
        progress.line("stopped: reporting what was gathered")
        return runs, True
    return runs, False
