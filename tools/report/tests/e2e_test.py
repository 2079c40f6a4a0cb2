"""Real sessions of the run command's driver on the binaries of the build
under test (GORLET_BUILD_DIR), each on a private Xvfb with lavapipe or the
null driver built beside them, or for a Wayland build on a private headless
weston."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

from support import HERE

DRIVER = HERE.parent / "gorlet_bench.py"


def build_dir(programs_only: bool = False) -> Path:
    value = os.environ.get("GORLET_BUILD_DIR")
    if not value:
        raise AssertionError("GORLET_BUILD_DIR is not set (run the tests through ctest)")
    path = Path(value)
    for binary in ("skarv", "brindok", "vkhpp") + (() if programs_only else ("gorlet_close_window",)):
        if not (path / binary).exists():
            raise AssertionError(f"{path / binary} is not built")
    return path


def marked_environment() -> tuple[dict[str, str], str]:
    """The driver's environment with a mark of this test's own, which every
    process the session starts inherits."""
    mark = f"{os.getpid()}-{time.monotonic_ns()}"
    return dict(os.environ, GORLET_E2E_MARK=mark), mark


def processes_started_by(mark: str) -> list[str]:
    """Command lines of live processes that carry this test's mark: what the
    session started and left behind (other tests running the same binaries
    at the same time do not carry it)."""
    needle = f"GORLET_E2E_MARK={mark}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if needle in environ:
            found.append(" ".join(a.decode(errors="replace") for a in argv if a))
    return found


def run_session(test: unittest.TestCase, out: Path, *options: str,
                build: Path | None = None) -> tuple[subprocess.CompletedProcess, str]:
    """A finished session of two rounds with `options` into `out`, and the
    mark its processes carry."""
    env, mark = marked_environment()
    done = subprocess.run(
        [sys.executable, str(DRIVER), "run", "--build-dir", str(build or build_dir()), "--rounds", "2", *options,
         "--out", str(out)],
        capture_output=True, text=True, timeout=600, env=env)
    test.assertEqual(done.returncode, 0, done.stderr)
    return done, mark


def run_counted(test: unittest.TestCase, out: Path, *options: str) -> subprocess.CompletedProcess:
    """A finished counted run with `options` into `out`."""
    done = subprocess.run(
        [sys.executable, str(DRIVER), "callgrind", "--build-dir", str(build_dir()), *options, "--out", str(out)],
        capture_output=True, text=True, timeout=850)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
    return done


class SessionRun(unittest.TestCase):
    def test_short_session_writes_the_report_and_the_picture(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            done, mark = run_session(self, out, "--xvfb", "--frames", "30", "--warmup", "2")
            for name in ("report.txt", "report.json", "phases.svg", "frames.csv", "summaries.csv", "session.json"):
                self.assertTrue((out / name).is_file(), name)
            self.assertEqual(done.stdout, (out / "report.txt").read_text())

            analysis = json.loads((out / "report.json").read_text())
            self.assertEqual([(r["round"], r["program"], r["status"]) for r in analysis["runs"]],
                             [(round_, program, "complete") for round_ in (1, 2)
                              for program in ("skarv", "brindok", "vkhpp", "control")])
            self.assertIn("lavapipe", analysis["meta"]["driver"])
            for run in analysis["runs"]:
                # Ended by the close request after roughly the frames asked for.
                self.assertGreaterEqual(run["frames"], 3)
                self.assertEqual(run["frames"], run["iterations"])
            frames = sum(r["frames"] for r in analysis["runs"])
            self.assertEqual(len((out / "frames.csv").read_text().splitlines()), frames + 1)
            for program in ("skarv", "brindok", "vkhpp", "control"):
                present = analysis["phases"]["present"][program]
                self.assertEqual(present["count"], sum(r["frames"] - 2 for r in analysis["runs"]
                                                       if r["program"] == program))
                self.assertGreater(analysis["spans"]["init"][program]["median"], 0)
            for name in ("brindok/skarv", "vkhpp/skarv", "control/skarv"):
                self.assertIsNotNone(analysis["phases"]["total - update"]["ratios"][name])
                self.assertIn(f"{name}  [interval]", done.stdout)

            # Four boxes per phase, beside the legend and the row shading.
            svg = ET.parse(out / "phases.svg").getroot()
            boxes = [r for r in svg.iter("{http://www.w3.org/2000/svg}rect") if r.get("fill-opacity")]
            self.assertEqual(len(boxes), 4 * len(analysis["phases"]))
            self.assertIn("round 2  vkhpp", done.stderr)
            self.assertEqual(processes_started_by(mark), [])


class NullDriverSession(unittest.TestCase):
    def test_two_rounds_on_the_mock_driver_with_the_control(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            done, mark = run_session(self, out, "--driver", "null", "--frames", "1000")
            analysis = json.loads((out / "report.json").read_text())
            meta = analysis["meta"]
            self.assertRegex(meta["driver"], "mock|null")
            self.assertEqual(meta["draws"], 25)
            self.assertIn(f"driver: {meta['driver_why']}", done.stdout)
            self.assertEqual(analysis["programs"], ["skarv", "brindok", "vkhpp", "control"])
            # Rounds in the rows of the balanced square of four, as they ran.
            ran = re.findall(r"^round (\d)  (\w+) +\d+ frames", done.stderr, re.MULTILINE)
            self.assertEqual(ran, [("1", "skarv"), ("1", "brindok"), ("1", "control"), ("1", "vkhpp"),
                                   ("2", "brindok"), ("2", "vkhpp"), ("2", "skarv"), ("2", "control")])
            for run in analysis["runs"]:
                self.assertEqual(run["status"], "complete")
                self.assertGreaterEqual(run["frames"], 1000)
            for phase, entry in analysis["phases"].items():
                ratio = entry["ratios"]["control/skarv"]
                self.assertLessEqual(ratio["low"], ratio["value"], phase)
                self.assertLessEqual(ratio["value"], ratio["high"], phase)
            # The mock returns at once: the frame outside the 4 ms pacing is
            # microseconds, where lavapipe's present alone is milliseconds.
            # The pacing's share, not its length: a loaded machine (or the
            # sanitizer build) lengthens the rest of the frame and so
            # shortens the sleep that fills it up to 4 ms.
            phases = analysis["phases"]
            self.assertLess(phases["present"]["skarv"]["median"], 100_000)
            self.assertGreater(phases["update"]["skarv"]["median"], 10 * phases["total - update"]["skarv"]["median"])
            texts = [t.text for t in ET.parse(out / "phases.svg").getroot().iterfind(".//{*}text")]
            self.assertIn("control", texts)
            self.assertEqual(processes_started_by(mark), [])


class SessionInterrupt(unittest.TestCase):
    def test_ctrl_c_stops_the_programs_and_reports_what_ran(self):
        build = build_dir()
        env, mark = marked_environment()
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            driver = subprocess.Popen(
                [sys.executable, str(DRIVER), "run", "--build-dir", str(build), "--xvfb", "--rounds", "3",
                 "--frames", "100000", "--warmup", "0", "--out", str(out)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            try:
                first = driver.stderr.readline()
                self.assertIn("on Xvfb :", first)
                # Ctrl-C once skarv's first batch of frames has come in.
                progress = ""
                while "1000 / 100000 frames" not in progress:
                    progress = driver.stderr.readline()
                    self.assertNotEqual(progress, "", "the session ended before its first batch")
                driver.send_signal(signal.SIGINT)
                stdout, stderr = driver.communicate(timeout=60)
            finally:
                if driver.poll() is None:
                    driver.kill()
                    driver.wait()
            self.assertEqual(driver.returncode, 130, stderr)
            self.assertIn("stopped: reporting what was gathered", stderr)
            analysis = json.loads((out / "report.json").read_text())
            # The program shut down as on a close request: a whole run, with
            # its summary, only shorter.
            self.assertEqual([(r["program"], r["status"]) for r in analysis["runs"]], [("skarv", "complete")])
            self.assertGreaterEqual(analysis["runs"][0]["frames"], 1000)
            self.assertEqual(analysis["phases"]["present"]["skarv"]["count"], analysis["runs"][0]["frames"])
            raw = json.loads((out / "raw" / "round-1-skarv.json").read_text())
            self.assertEqual((raw["interrupted"], raw["exit_code"]), (True, -signal.SIGTERM))
            self.assertEqual(processes_started_by(mark), [])


class WaylandSessionRun(unittest.TestCase):
    """A session of a Wayland build (GORLET_BUILD_DIR) on its private
    headless weston: every run ended by the driver's SIGINT, and complete."""

    def test_short_session_on_a_private_compositor(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            done, mark = run_session(self, out, "--wayland", "--frames", "30", "--warmup", "2",
                                     build=build_dir(programs_only=True))
            self.assertIn("on headless weston, lavapipe", done.stderr.splitlines()[0])
            analysis = json.loads((out / "report.json").read_text())
            programs = ["skarv", "brindok", "vkhpp", "control"]
            self.assertEqual(sorted((r["round"], r["program"], r["status"]) for r in analysis["runs"]),
                             sorted((round_, program, "complete") for round_ in (1, 2) for program in programs))
            for run in analysis["runs"]:
                self.assertGreaterEqual(run["frames"], 3)
                self.assertEqual(run["frames"], run["iterations"])
            for status_file in (out / "raw").glob("round-*.json"):
                status = json.loads(status_file.read_text())
                self.assertEqual((status["exit_code"], status["expected_exit"]), (-signal.SIGINT, -signal.SIGINT),
                                 status_file.name)
            self.assertIsNotNone(analysis["phases"]["total - update"]["ratios"]["brindok/skarv"])
            # The compositor went with the session, and so did its programs.
            self.assertEqual(processes_started_by(mark), [])


class CountedRun(unittest.TestCase):
    def test_counts_repeat_exactly(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "counted"
            done = run_counted(self, out, "--frames", "2", "--warmup", "1", "--repeat", "2")
            self.assertIn("repeatable: 2 runs of each program gave identical project counts", done.stdout)
            summary = json.loads((out / "callgrind.json").read_text())
            self.assertTrue(summary["repeat"]["identical"])
            self.assertIn("vkhpp - skarv, largest first", done.stdout)
            self.assertIn("brindok - skarv, largest first", done.stdout)
            self.assertGreater(summary["components_per_frame"]["Vulkan-Hpp headers"]["vkhpp"], 0)
            self.assertEqual(summary["components_per_frame"]["Vulkan-Hpp headers"]["skarv"], 0)
            for program in ("skarv", "brindok", "vkhpp"):
                per_frame = summary["repeat"]["project_per_frame"][program]
                self.assertEqual(per_frame[0], per_frame[1])
                self.assertGreater(per_frame[0], 100)
                self.assertGreater(summary["components_per_frame"]["harness"][program], 0)
            self.assertEqual((out / "callgrind.txt").read_text(), done.stdout)

            # By phase: the phases and what lies between them make the frame;
            # recording 25 draws is most of it. The headline is the overhead.
            counted = json.loads((out / "report.json").read_text())
            self.assertEqual(counted["meta"]["draws"], 25)
            self.assertEqual(counted["vulkan_calls_per_frame"], 65)
            for program in ("skarv", "brindok", "vkhpp"):
                per_phase = counted["instructions"][program]
                self.assertEqual(set(per_phase), {"preinit", "acquire", "uniform", "command", "submit", "present",
                                                  "wait", "update", "frame"})
                self.assertEqual(per_phase["frame"], summary["repeat"]["project_per_frame"][program][0])
                phases = sum(value for name, value in per_phase.items() if name != "frame")
                self.assertLessEqual(phases, per_phase["frame"])
                self.assertGreater(per_phase["command"], phases / 2)
            for program in ("brindok", "vkhpp"):
                overhead = counted["overhead"][program]
                frame = counted["instructions"][program]["frame"] - counted["instructions"]["skarv"]["frame"]
                self.assertEqual(overhead["frame"], frame)
                self.assertAlmostEqual(overhead["per_call"], frame / 65)
            headline = done.stdout.splitlines()[3]
            self.assertTrue(headline.startswith("overhead over skarv"), headline)


class ColdRun(unittest.TestCase):
    def test_every_frame_starts_with_none_of_its_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "cold"
            done = run_counted(self, out, "--frames", "3", "--warmup", "1", "--programs", "brindok", "--driver",
                               "null", "--cold")
            self.assertIn("cold lines per frame", done.stdout)
            self.assertIn("cold pages per frame", done.stdout)
            cold = json.loads((out / "cold.json").read_text())
            self.assertIn((out / "cold.txt").read_text(), done.stdout)
            for program in ("skarv", "brindok"):
                lines, pages = cold["lines"][program], cold["pages"][program]
                # Without the emptying a steady frame misses next to nothing
                # in a 32 MiB last level; with it every frame reaches its
                # lines again, recording most of them.
                self.assertEqual(len(lines["frames"]), 3)
                for frame in lines["frames"]:
                    self.assertGreater(frame, 100)
                self.assertGreater(lines["command"], 20)
                self.assertGreater(pages["command"], 0)

if __name__ == "__main__":
    unittest.main()
