import csv
import json
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

from support import LOGGER_LINE, SUMMARY, batch_line
import labels
import report


def frames(preinit: int, count: int, present: int = 1000, update: int = 4000) -> list[list[int]]:
    """`count` records whose acquire grows 1, 2, 3 … so percentiles are easy to state."""
    return [[preinit, i + 1, 5, 40, 10, present, 3, update] for i in range(count)]


def outputs() -> list[tuple[str, int, str, str, int]]:
    """Two rounds as the programs would print them: brindok's acquire is
    double skarv's and its preinit span 2 ms longer; round 2 of brindok stops
    with a fatal message after its frames."""
    slower_start = SUMMARY.replace(" preinit\t00.025_000_939", " preinit\t00.027_000_939")
    doubled = [[r[0], 2 * r[1], *r[2:]] for r in frames(100, 10)]
    return [
        ("skarv", 1, batch_line(frames(100, 10)) + SUMMARY, LOGGER_LINE, 0),
        ("brindok", 1, batch_line(doubled) + slower_start, LOGGER_LINE, 0),
        ("skarv", 2, batch_line(frames(100, 10)) + SUMMARY, LOGGER_LINE, 0),
        ("brindok", 2, batch_line(doubled), LOGGER_LINE + "Could not present: ERROR_DEVICE_LOST\n", 1),
    ]


def session() -> list[report.Run]:
    return [report.classify_run(program, round_, stdout, stderr, code)
            for program, round_, stdout, stderr, code in outputs()]


META = {"rounds": 2, "frames": 10, "environment": "test"}


def three_programs() -> list[report.Run]:
    """Two rounds of all three: vkhpp's acquire triple skarv's; vkhpp did
    not run in round 2."""
    tripled = [[r[0], 3 * r[1], *r[2:]] for r in frames(100, 10)]
    doubled = [[r[0], 2 * r[1], *r[2:]] for r in frames(100, 10)]
    outputs = [
        ("skarv", 1, batch_line(frames(100, 10)) + SUMMARY),
        ("brindok", 1, batch_line(doubled) + SUMMARY),
        ("vkhpp", 1, batch_line(tripled) + SUMMARY),
        ("skarv", 2, batch_line(frames(100, 10, present=2000)) + SUMMARY),
        ("brindok", 2, batch_line(doubled) + SUMMARY),
    ]
    return [report.classify_run(program, round_, stdout, LOGGER_LINE, 0) for program, round_, stdout in outputs]


class Analysis(unittest.TestCase):
    def test_every_program_against_the_baseline_over_the_rounds_all_ran(self):
        analysis = report.analyse(three_programs(), META, warmup=0)
        self.assertEqual(analysis["programs"], ["skarv", "brindok", "vkhpp"])
        acquire = analysis["phases"]["acquire"]
        self.assertEqual({name: r["value"] for name, r in acquire["ratios"].items()},
                         {"brindok/skarv": 2.0, "vkhpp/skarv": 3.0})
        self.assertEqual(acquire["ratio"]["value"], 2.0)
        # Round 2 lacks vkhpp: skarv's slower presents there are left out.
        self.assertEqual(acquire["rounds_compared"], [1])
        self.assertEqual(analysis["phases"]["present"]["skarv"]["median"], 1000)
        self.assertEqual(analysis["spans"]["init"]["ratios"]["vkhpp/skarv"]["value"], 1.0)
        text = report.render_text(analysis)
        self.assertIn("brindok/skarv  [interval]", text)
        self.assertIn("vkhpp/skarv  [interval]", text)
        acquire_row = next(line for line in text.splitlines() if line.startswith("acquire"))
        self.assertRegex(acquire_row, r" 2\.000  \[[0-9.]+, [0-9.]+\] +3\.000  \[[0-9.]+, [0-9.]+\]$")

    def test_a_subset_compares_the_programs_it_ran(self):
        runs = [run for run in three_programs() if run.program != "brindok"]
        analysis = report.analyse(runs, META, warmup=0)
        self.assertEqual(analysis["programs"], ["skarv", "vkhpp"])
        acquire = analysis["phases"]["acquire"]
        self.assertEqual(list(acquire["ratios"]), ["vkhpp/skarv"])
        self.assertEqual(acquire["ratio"]["value"], 3.0)
        self.assertNotIn("brindok", report.render_text(analysis))

    def test_the_control_beside_the_others_and_a_line_when_it_excludes_one(self):
        # The control's acquire is skarv's in round 1 and double in round 2:
        # its interval over rounds holds 1.00. Double in both rounds, every
        # resample gives 2.00, and a line under the table says so.
        for factors, excluded in (((1, 2), []), ((2, 2), ["acquire", "total - update"])):
            with self.subTest(factors=factors):
                runs = three_programs() + [
                    report.classify_run("vkhpp", 2, batch_line(frames(100, 10)) + SUMMARY, LOGGER_LINE, 0)]
                for round_, factor in zip((1, 2), factors):
                    control = [[r[0], factor * r[1], *r[2:]] for r in frames(100, 10, present=1000 * round_)]
                    runs.append(report.classify_run("control", round_, batch_line(control) + SUMMARY, LOGGER_LINE, 0))
                analysis = report.analyse(runs, META, warmup=0)
                self.assertEqual(analysis["programs"], ["skarv", "brindok", "vkhpp", "control"])
                ratio = analysis["phases"]["acquire"]["ratios"]["control/skarv"]
                # Pooled medians: 7.5 against 5.5 when one round doubles.
                self.assertAlmostEqual(ratio["value"], 7.5 / 5.5 if factors == (1, 2) else 2.0)
                self.assertLessEqual(ratio["low"], ratio["value"])
                self.assertGreaterEqual(ratio["high"], ratio["value"])
                self.assertEqual(report.control_excludes_one(analysis), excluded)
                text = report.render_text(analysis)
                self.assertIn("control/skarv  [interval]", text)
                notes = [line for line in text.splitlines() if "could not resolve" in line]
                self.assertEqual(notes, [f"control/skarv excludes 1.00 in acquire, total - update: "
                                         f"{report.CONTROL_NOTE}"] if excluded else [])

    def test_phase_statistics(self):
        analysis = report.analyse(session(), META, warmup=0)
        acquire = analysis["phases"]["acquire"]
        # Values 1..10 twice: median 5.5, p90 at position 17.1 of 20 sorted values.
        self.assertEqual(acquire["skarv"]["median"], 5.5)
        self.assertAlmostEqual(acquire["skarv"]["p90"], 9.1)
        self.assertAlmostEqual(acquire["skarv"]["p99"], 10.0)
        self.assertEqual(acquire["skarv"]["count"], 20)
        self.assertEqual(acquire["brindok"]["median"], 11.0)
        self.assertEqual(acquire["ratio"]["value"], 2.0)
        self.assertEqual((acquire["ratio"]["low"], acquire["ratio"]["high"]), (2.0, 2.0))
        self.assertEqual(acquire["ratio"]["method"], "rounds")

    def test_total_minus_update(self):
        analysis = report.analyse(session(), META, warmup=0)
        work = analysis["phases"]["total - update"]
        # 100 + acquire + 5 + 40 + 10 + 1000 + 3, acquire 1..10.
        self.assertEqual(work["skarv"]["median"], 1158 + 5.5)
        self.assertEqual(analysis["phases"]["update"]["skarv"]["median"], 4000)

    def test_warmup_frames_are_left_out(self):
        analysis = report.analyse(session(), META, warmup=4)
        acquire = analysis["phases"]["acquire"]["skarv"]
        self.assertEqual(acquire["count"], 12)
        self.assertEqual(acquire["median"], 7.5)

    def test_spans_compare_rounds_with_two_summaries(self):
        analysis = report.analyse(session(), META, warmup=0)
        preinit = analysis["spans"]["preinit"]
        # Round 2 of brindok has no summary, so only round 1 is compared.
        self.assertEqual(preinit["rounds_compared"], [1])
        self.assertEqual(preinit["skarv"], {"median": 25_000_939, "rounds": 1})
        self.assertEqual(preinit["brindok"], {"median": 27_000_939, "rounds": 1})
        self.assertAlmostEqual(preinit["ratio"]["value"], 27_000_939 / 25_000_939)
        self.assertIsNone(preinit["ratio"]["low"])
        self.assertIn("one round: no interval", report.render_text(analysis))

    def test_a_round_without_its_pair_is_left_out(self):
        lone = report.classify_run("skarv", 3, batch_line(frames(100, 10, present=9000)), LOGGER_LINE, -15,
                                   interrupted=True)
        analysis = report.analyse(session() + [lone], META, warmup=0)
        present = analysis["phases"]["present"]
        self.assertEqual(present["rounds_compared"], [1, 2])
        self.assertEqual((present["skarv"]["count"], present["skarv"]["median"]), (20, 1000))
        self.assertEqual(present["ratio"]["value"], 1.0)
        # Alone, it is still shown.
        alone = report.analyse([lone], META, warmup=0)["phases"]["present"]
        self.assertEqual((alone["skarv"]["count"], alone["ratio"]), (10, None))

    def test_runs_and_failures_are_listed(self):
        analysis = report.analyse(session(), META, warmup=0)
        self.assertEqual([(r["round"], r["program"], r["status"]) for r in analysis["runs"]],
                         [(1, "skarv", "complete"), (1, "brindok", "complete"),
                          (2, "skarv", "complete"), (2, "brindok", "failed")])
        self.assertEqual(analysis["runs"][3]["message"], "Could not present: ERROR_DEVICE_LOST")
        self.assertIn("Could not present: ERROR_DEVICE_LOST", report.render_text(analysis))

    def test_a_run_ended_by_the_sessions_sigint_is_complete_with_its_status(self):
        output = batch_line(frames(100, 3)) + SUMMARY
        interrupted = report.INTERRUPTED_EXIT
        lost = "Could not update window: lost the connection to Wayland compositor wayland-0 (Broken pipe)"
        cases = [
            # (exit status, the status the session expected, run status, message)
            (interrupted, interrupted, "complete", ""),
            (0, interrupted, "failed", "exit status 0"),
            (interrupted, 0, "failed", "killed by signal 2"),
            (1, interrupted, "failed", lost),
        ]
        stderr = LOGGER_LINE + lost + "\n"
        for code, expected, status, message in cases:
            with self.subTest(code=code, expected=expected):
                run = report.classify_run("skarv", 1, output, LOGGER_LINE if code != 1 else stderr, code,
                                          expected_exit=expected)
                self.assertEqual((run.status, run.message), (status, message))

    def test_a_program_without_frames(self):
        runs = [report.classify_run("skarv", 1, batch_line(frames(100, 3)) + SUMMARY, LOGGER_LINE, 0),
                report.classify_run("brindok", 1, "", LOGGER_LINE + "Could not create instance: X\n", 1)]
        analysis = report.analyse(runs, META, warmup=0)
        self.assertIsNone(analysis["phases"]["acquire"]["brindok"])
        self.assertIsNone(analysis["phases"]["acquire"]["ratio"])
        acquire_row = next(line for line in report.render_text(analysis).splitlines() if line.startswith("acquire"))
        self.assertEqual(acquire_row.split()[-5:], ["-", "-", "-", "0", "-"])

    def test_durations_in_fitting_units(self):
        cases = [(0, "0 ns"), (999, "999 ns"), (1000, "1.00 µs"), (12_345, "12.3 µs"), (123_456, "123 µs"),
                 (15_200_000, "15.2 ms"), (2_000_000_000, "2.00 s"), (None, "-")]
        for nanos, text in cases:
            with self.subTest(nanos):
                self.assertEqual(labels.format_nanos(nanos), text)


class Files(unittest.TestCase):
    def test_written_and_made_again_from_the_raw_outputs(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder)
            for program, round_, stdout, stderr, code in outputs():
                report.save_raw(out, f"round-{round_}-{program}", stdout, stderr,
                                {"program": program, "round": round_, "exit_code": code})
            runs = session()
            text = report.write_report(out, runs, META, warmup=0)

            self.assertEqual((out / "report.txt").read_text(), text)
            analysis = json.loads((out / "report.json").read_text())
            self.assertEqual(analysis["phases"]["acquire"]["ratio"]["value"], 2.0)
            with open(out / "frames.csv") as file:
                rows = list(csv.DictReader(file))
            self.assertEqual(len(rows), 40)
            self.assertEqual(rows[10], {"program": "brindok", "round": "1", "frame": "0", "preinit": "100",
                                        "acquire": "2", "uniform": "5", "command": "40", "submit": "10",
                                        "present": "1000", "wait": "3", "update": "4000", "total": "5160"})
            with open(out / "summaries.csv") as file:
                summaries = list(csv.DictReader(file))
            self.assertEqual([s["status"] for s in summaries], ["complete", "complete", "complete", "failed"])
            self.assertEqual(summaries[0]["preinit"], "25000939")

            svg = ET.parse(out / "phases.svg").getroot()
            texts = [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")]
            for phase in report.PHASES:
                self.assertIn(phase, texts)
            self.assertIn("2.000  [2.000, 2.000]", texts)

            again = report.analyse(report.load_raw(out), META, warmup=0)
            self.assertEqual(again["phases"], analysis["phases"])
            self.assertEqual(again["runs"], analysis["runs"])


if __name__ == "__main__":
    unittest.main()
