import datetime
import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from support import HERE, LOGGER_LINE, SUMMARY, batch_line
from test_report import frames
import test_sweep
import callgrind
import gorlet_bench
import measured
import report
import sweep

ROOT = HERE.parent.parent.parent
NULL = "null (Khronos mock ICD, Vulkan Mock Device)"
TIMED_META = {"rounds": 2, "frames": 10, "draws": 25, "environment": f"Xvfb :7, {NULL}", "driver": NULL,
              "driver_why": "null driver, as asked (--driver null)", "cpu": "Test CPU @ 1 GHz",
              "started": "2026-01-02T03:04:05", "programs": list(report.PROGRAMS)}
# Instructions per frame by phase; brindok and vkhpp add to acquire and command.
COUNTS = {"skarv": 100, "brindok": 130, "vkhpp": 110}
WRITTEN = datetime.datetime(2026, 1, 2, 4, 5, 6)


def write_timed(folder: Path) -> None:
    """Two rounds as the session leaves them: brindok's acquire double
    skarv's, vkhpp's triple, and the control's double too, so its interval
    excludes 1.00."""
    factors = {"skarv": 1, "brindok": 2, "vkhpp": 3, "control": 2}
    runs = [report.classify_run(program, round_, batch_line([[r[0], factor * r[1], *r[2:]] for r in frames(100, 10)])
                                + SUMMARY, LOGGER_LINE, 0)
            for round_ in (1, 2) for program, factor in factors.items()]
    report.write_report(folder, runs, TIMED_META, warmup=0)


def write_counted(folder: Path) -> None:
    """The counted report.json and callgrind.json of two runs of each program."""
    counts = {p: {phase: (COUNTS[p] if phase in ("acquire", "command") else 50) for phase in callgrind.PHASES}
              for p in callgrind.PROGRAMS}
    for entry in counts.values():
        entry["frame"] = sum(entry.values())
    folder.mkdir(parents=True)
    (folder / "report.json").write_text(json.dumps({
        "meta": {"draws": 25, "driver": NULL, "environment": f"Xvfb :8, {NULL}", "frames": 30, "warmup": 5},
        "programs": list(callgrind.PROGRAMS), "instructions": counts, "overhead": callgrind.overhead(counts, 25),
        "vulkan_calls_per_frame": 65}))
    (folder / "callgrind.json").write_text(json.dumps({"repeat": {"runs": 2, "identical": True}}))
    os.utime(folder / "report.json", (WRITTEN.timestamp(), WRITTEN.timestamp()))


def write_sweep(folder: Path) -> None:
    """The sweep of test_sweep, its sessions' reports with the meta a session records."""
    test_sweep.write_fixture(folder)
    for path in folder.glob("draws-*/report.json"):
        data = json.loads(path.read_text())
        data["meta"] = dict(TIMED_META, warmup_frames=10)
        draws = int(path.parent.name.split("-")[1])
        data["phases"]["command"]["ratios"] = {"control/skarv": {"value": 1.0, "low": 0.9, "high": 1 + draws / 10000,
                                                                 "method": "rounds"}}
        path.write_text(json.dumps(data))
    sweep.write_sweep(folder)


def table_row(text: str, first: str) -> list[str]:
    line = next(line for line in text.splitlines() if line.startswith(f"| {first} |"))
    return [cell.strip() for cell in line.strip("|").split("|")]


class Page(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        write_timed(self.folder / "timed")
        write_counted(self.folder / "counted")
        write_sweep(self.folder / "sweep")
        self.page, self.record = self.folder / "docs" / "MEASURED.md", self.folder / "docs" / "MEASURED.json"

    def test_both_sessions_with_their_facts_and_the_commands_that_repeat_them(self):
        # Through the command line, as a user writes the page.
        with mock.patch.object(measured, "PAGE", self.page), mock.patch.object(measured, "RECORD", self.record):
            status = gorlet_bench.main(["measured", "--timed", str(self.folder / "timed"),
                                        "--counted", str(self.folder / "counted"), "--sweep", str(self.folder / "sweep")])
        self.assertEqual(status, 0)
        text = self.page.read_text()
        self.assertEqual(table_row(text, "phase"),
                         ["phase", "skarv", "brindok", "vkhpp", "control", "brindok/skarv", "vkhpp/skarv",
                          "control/skarv"])
        # Acquire 1 … 10 for skarv in both rounds: median 5.5.
        self.assertEqual(table_row(text, "acquire"),
                         ["acquire", "6 ns", "11 ns", "16 ns", "11 ns", "2.000 [2.000, 2.000]",
                          "3.000 [3.000, 3.000]", "2.000 [2.000, 2.000]"])
        self.assertEqual(table_row(text, "preinit")[5:], ["1.000 [1.000, 1.000]"] * 3)
        self.assertEqual(table_row(text, "init"),
                         ["init", "70.8 ms", "70.8 ms", "70.8 ms", "70.8 ms", "2/2/2/2"] + ["1.000 [1.000, 1.000]"] * 3)
        self.assertIn("control is skarv run again: its interval excludes 1.00 in acquire, total - update,", text)
        self.assertIn("started 2026-01-02T03:04:05.\n- Machine: Test CPU @ 1 GHz; Xvfb :7, null (Khronos mock ICD, "
                      "Vulkan Mock Device).", text)
        self.assertIn("Runs: 8, all complete.", text)
        self.assertIn(f"`scripts/run.sh --rounds 2 --frames 10 --warmup 0 --draws 25 --driver null "
                      f"--out {self.folder.resolve() / 'timed'}`", text)

        self.assertIn("brindok +60 instructions per frame, +0.9 per call; vkhpp +20 instructions per frame", text)
        self.assertIn("frames 6 to 35 of each program", text)
        self.assertIn("report written 2026-01-02T04:05:06.", text)
        self.assertIn(f"`scripts/run.sh --callgrind --frames 30 --warmup 5 --draws 25 --driver null --repeat 2 "
                      f"--out {self.folder.resolve() / 'counted'}`", text)
        self.assertIn("The 2 runs of each program gave identical counts.", text)

        # The sweep's added cost per draw, and the command of its sessions.
        self.assertIn("brindok  +20.00 ns, +5.00 instructions", text)
        self.assertIn("control/skarv in the command phase, which says how far its times per draw can be told "
                      "apart: 10 draws 1.000 [0.900, 1.001]; 1000 draws 1.000 [0.900, 1.100].", text)
        self.assertIn(f"`scripts/run.sh --rounds 2 --frames 10 --warmup 10 --driver null --sweep 10,1000 "
                      f"--out {self.folder.resolve() / 'sweep'}`", text)
        # The record alone gives the page again.
        self.assertEqual(measured.render(json.loads(self.record.read_text())), text)

    def test_the_cold_lines_and_pages_of_a_counted_session_that_has_them(self):
        plain = measured.render(measured.read_sessions(self.folder / "timed", self.folder / "counted"))
        self.assertNotIn("cold lines per frame", plain)
        self.assertNotIn("--cold", plain)
        # skarv reaches 60 lines in command, brindok 65, vkhpp 62; a page each.
        cold = {level: {p: dict({phase: 1 for phase in callgrind.PHASES}, frame=8) for p in callgrind.PROGRAMS}
                for level in callgrind.COLD_LAST_LEVELS}
        for program, command in (("skarv", 60), ("brindok", 65), ("vkhpp", 62)):
            cold["lines"][program].update(command=command, frame=command + 7)
        (self.folder / "counted" / "cold.json").write_text(json.dumps(dict(cold, frames=30, warmup=5)))
        text = measured.render(measured.read_sessions(self.folder / "timed", self.folder / "counted"))
        self.assertIn("cold lines per frame", text)
        self.assertIn("cold pages per frame", text)
        command_rows = [line.split()[1:] for line in text.splitlines() if line.startswith("  command")]
        # Instructions first, then lines, then pages.
        self.assertEqual(command_rows[1], ["60", "65", "62", "+5", "+2"])
        self.assertEqual(command_rows[2], ["1", "1", "1", "+0", "+0"])
        self.assertIn("frames 6 to 35; callgrind's cache simulation", text)
        self.assertIn(f"--repeat 2 --cold --out {self.folder.resolve() / 'counted'}`", text)

    def test_a_counted_session_that_records_its_start_and_cpu_names_them(self):
        path = self.folder / "counted" / "report.json"
        data = json.loads(path.read_text())
        data["meta"].update(started="2026-01-02T05:06:07", cpu="Test CPU @ 1 GHz")
        path.write_text(json.dumps(data))
        text = measured.render(measured.read_sessions(self.folder / "timed", self.folder / "counted"))
        self.assertIn("frame loop; started 2026-01-02T05:06:07.\n- Machine and driver: Test CPU @ 1 GHz; Xvfb :8, "
                      "null (Khronos mock ICD, Vulkan Mock Device).", text)

    def test_without_folders_the_page_comes_again_from_its_record(self):
        measured.write(measured.read_sessions(self.folder / "timed", self.folder / "counted"), self.page, self.record)
        written = self.page.read_text()
        self.page.write_text(written.replace("| acquire | 6 ns |", "| acquire | 5 ns |"))
        with mock.patch.object(measured, "PAGE", self.page), mock.patch.object(measured, "RECORD", self.record):
            self.assertEqual(gorlet_bench.main(["measured"]), 0)
            with self.assertRaisesRegex(SystemExit, "both --timed and --counted"):
                gorlet_bench.main(["measured", "--timed", str(self.folder / "timed")])
        self.assertEqual(self.page.read_text(), written)

    def test_commands_follow_what_the_session_recorded(self):
        sessions = measured.read_sessions(self.folder / "timed", self.folder / "counted")
        timed = sessions["timed"]
        cases = [
            ({"driver": "lavapipe (llvmpipe)", "environment": "Xvfb :3, lavapipe (llvmpipe)"},
             ["skarv", "vkhpp", "control"], "--driver lavapipe --programs vkhpp --out"),
            ({"driver": "device (GPU)", "environment": "display :0, GPU (discrete GPU)"}, list(report.PROGRAMS),
             "--draws 25 --out"),
            ({"driver": "lavapipe (llvmpipe)", "environment": "headless weston, lavapipe (llvmpipe)"},
             list(report.PROGRAMS), "--draws 25 --wayland --out"),
        ]
        for meta, programs, expected in cases:
            with self.subTest(expected=expected):
                session = {"folder": timed["folder"], "report": dict(
                    timed["report"], programs=programs, meta=dict(timed["report"]["meta"], **meta))}
                self.assertIn(expected, measured.timed_command(session))

    def test_a_folder_of_another_kind_leaves_both_files_as_they_were(self):
        measured.write(measured.read_sessions(self.folder / "timed", self.folder / "counted"), self.page, self.record)
        before = self.page.read_text(), self.record.read_text()
        for timed, counted, named in (("counted", "timed", "timed/report.json is not the report of a counted session"),
                                      ("timed", "missing", "missing/report.json")):
            with self.subTest(timed=timed, counted=counted):
                with self.assertRaisesRegex(RuntimeError, named):
                    measured.write(measured.read_sessions(self.folder / timed, self.folder / counted),
                                   self.page, self.record)
                self.assertEqual((self.page.read_text(), self.record.read_text()), before)


class TreePage(unittest.TestCase):
    def test_the_page_in_the_tree_is_what_its_record_gives(self):
        # A figure edited by hand, or a record changed without its page,
        # differs here: the page changes only by the command.
        record = json.loads((ROOT / "docs" / "MEASURED.json").read_text())
        self.assertEqual((ROOT / "docs" / "MEASURED.md").read_text(), measured.render(record))


if __name__ == "__main__":
    unittest.main()
