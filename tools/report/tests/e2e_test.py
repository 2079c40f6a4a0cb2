"""Real sessions of the run command's driver on the binaries of the build
under test (GORLET_BUILD_DIR), each on a private Xvfb with lavapipe, or for
a Wayland build on a private headless weston."""

import json
import os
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


def short_session(build: Path, out: Path, env: dict, *options: str) -> subprocess.CompletedProcess:
    """A session of 30 frames a run (2 of them warm-up) by the run command's
    driver, with its output in `out`."""
    return subprocess.run(
        [sys.executable, str(DRIVER), "run", "--build-dir", str(build), *options, "--frames", "30", "--warmup", "2",
         "--out", str(out)],
        capture_output=True, text=True, timeout=600, env=env)


class SessionRun(unittest.TestCase):
    def test_short_session_writes_the_report_and_the_picture(self):
        build = build_dir()
        env, mark = marked_environment()
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            done = short_session(build, out, env, "--xvfb", "--rounds", "2")
            self.assertEqual(done.returncode, 0, done.stderr)
            for name in ("report.txt", "report.json", "phases.svg", "frames.csv", "summaries.csv", "session.json"):
                self.assertTrue((out / name).is_file(), name)
            self.assertEqual(done.stdout, (out / "report.txt").read_text())

            analysis = json.loads((out / "report.json").read_text())
            self.assertEqual([(r["round"], r["program"], r["status"]) for r in analysis["runs"]],
                             [(1, "skarv", "complete"), (1, "brindok", "complete"), (1, "vkhpp", "complete"),
                              (2, "skarv", "complete"), (2, "brindok", "complete"), (2, "vkhpp", "complete")])
            for run in analysis["runs"]:
                # Ended by the close request after roughly the frames asked for.
                self.assertGreaterEqual(run["frames"], 3)
                self.assertEqual(run["frames"], run["iterations"])
            frames = sum(r["frames"] for r in analysis["runs"])
            self.assertEqual(len((out / "frames.csv").read_text().splitlines()), frames + 1)
            for program in ("skarv", "brindok", "vkhpp"):
                present = analysis["phases"]["present"][program]
                self.assertEqual(present["count"], sum(r["frames"] - 2 for r in analysis["runs"]
                                                       if r["program"] == program))
                self.assertGreater(analysis["spans"]["init"][program]["median"], 0)
            for name in ("brindok/skarv", "vkhpp/skarv"):
                self.assertIsNotNone(analysis["phases"]["total - update"]["ratios"][name])
                self.assertIn(f"{name}  [interval]", done.stdout)

            # Three boxes per phase, beside the legend and the row shading.
            svg = ET.parse(out / "phases.svg").getroot()
            boxes = [r for r in svg.iter("{http://www.w3.org/2000/svg}rect") if r.get("fill-opacity")]
            self.assertEqual(len(boxes), 3 * len(analysis["phases"]))
            self.assertIn("round 2  vkhpp", done.stderr)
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
        build = build_dir(programs_only=True)
        env, mark = marked_environment()
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "report"
            done = short_session(build, out, env, "--wayland", "--rounds", "1")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("on headless weston, ", done.stderr.splitlines()[0])
            analysis = json.loads((out / "report.json").read_text())
            self.assertEqual([(r["program"], r["status"]) for r in analysis["runs"]],
                             [("skarv", "complete"), ("brindok", "complete"), ("vkhpp", "complete")])
            for run in analysis["runs"]:
                self.assertGreaterEqual(run["frames"], 3)
                self.assertEqual(run["frames"], run["iterations"])
            for program in ("skarv", "brindok", "vkhpp"):
                status = json.loads((out / "raw" / f"round-1-{program}.json").read_text())
                self.assertEqual((status["exit_code"], status["expected_exit"]), (-signal.SIGINT, -signal.SIGINT))
            self.assertIsNotNone(analysis["phases"]["total - update"]["ratios"]["brindok/skarv"])
            # The compositor went with the session, and so did its programs.
            self.assertEqual(processes_started_by(mark), [])


class CountedRun(unittest.TestCase):
    def test_counts_repeat_exactly(self):
        build = build_dir()
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "counted"
            done = subprocess.run(
                [sys.executable, str(DRIVER), "callgrind", "--build-dir", str(build), "--frames", "2",
                 "--warmup", "1", "--repeat", "2", "--out", str(out)],
                capture_output=True, text=True, timeout=850)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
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


if __name__ == "__main__":
    unittest.main()
