import unittest

from support import FIXTURES, LOGGER_LINE, SUMMARY, batch_line
from bench_output import ParseError, parse_batch_line, parse_program_output, parse_summary
from report import classify_run


class BatchLines(unittest.TestCase):
    def test_records_in_order(self):
        line = batch_line([[1, 2, 3, 4, 5, 6, 7, 8], [10, 0, 30, 40, 50, 60, 70, 80]]).rstrip("\n")
        self.assertEqual(parse_batch_line(line),
                         [(1, 2, 3, 4, 5, 6, 7, 8, 36), (10, 0, 30, 40, 50, 60, 70, 80, 340)])

    def test_malformed_lines(self):
        good = batch_line([[1, 2, 3, 4, 5, 6, 7, 8]]).rstrip("\n")
        cases = {
            "empty list": "MARK_BUFFER: []",
            "missing field": good.replace("uniform = 3, ", ""),
            "leading zero": good.replace("acquire = 2", "acquire = 02"),
            "negative": good.replace("acquire = 2", "acquire = -2"),
            "total off by one": good.replace("total = 36", "total = 37"),
            "no separator": good[:-1] + " " + good[len("MARK_BUFFER: ["):],
            "no closing bracket": good[:-1],
            "other prefix": good.replace("MARK_BUFFER", "MARK_BUFFR"),
        }
        for name, line in cases.items():
            with self.subTest(name), self.assertRaises(ParseError):
                parse_batch_line(line)


class Summaries(unittest.TestCase):
    def test_spans_and_loop_line(self):
        summary = parse_summary(SUMMARY.split("\n")[:-1])
        self.assertEqual(summary.spans, {"preinit": 25_000_939, "init": 70_770_509, "upload": 102_322,
                                         "loop": 2_000_000_001, "cleanup": 20_229_212, "total": 2_115_000_000})
        self.assertEqual((summary.iterations, summary.per_iteration), (100, 20_000_000))

    def test_wide_fields(self):
        lines = SUMMARY.replace("___100 iterations", "100000 iterations").replace(
            "   total\t02.", "   total\t102.").split("\n")[:-1]
        summary = parse_summary(lines)
        self.assertEqual(summary.iterations, 100000)
        self.assertEqual(summary.spans["total"], 102_115_000_000)

    def test_malformed_summaries(self):
        cases = {
            "one-digit seconds": SUMMARY.replace("00.025_000_939", "0.025_000_939"),
            "label not right-aligned": SUMMARY.replace(" preinit\t", "preinit\t"),
            "spans out of order": SUMMARY.replace(" preinit\t", "  SWAP\t").replace("    init\t", " preinit\t"),
            "missing total": SUMMARY.replace("   total\t02.115_000_000 sec\n", ""),
            "count not padded": SUMMARY.replace("___100", "100"),
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(ParseError):
                parse_summary(text.split("\n")[:-1])


class ProgramOutputs(unittest.TestCase):
    def test_real_run_of_one_frame(self):
        output = parse_program_output((FIXTURES / "skarv-one-frame.stdout").read_text())
        self.assertEqual(len(output.batches), 1)
        self.assertEqual(len(output.records), 1)
        self.assertEqual(output.records[0][8], 66_425_061)
        self.assertEqual(output.summary.iterations, 1)
        self.assertEqual(output.summary.per_iteration, output.summary.spans["loop"])

    def test_batches_then_summary(self):
        text = batch_line([[1] * 8] * 3) + batch_line([[2] * 8] * 2) + SUMMARY
        output = parse_program_output(text)
        self.assertEqual([len(b) for b in output.batches], [3, 2])
        self.assertIsNotNone(output.summary)
        self.assertFalse(output.truncated)

    def test_cut_short_keeps_the_whole_lines(self):
        whole = batch_line([[1] * 8] * 2)
        output = parse_program_output(whole + whole[:40])
        self.assertTrue(output.truncated)
        self.assertEqual(len(output.records), 2)
        self.assertIsNone(output.summary)

    def test_text_between_batches_is_an_error_naming_the_line(self):
        with self.assertRaisesRegex(ParseError, "line 2"):
            parse_program_output(batch_line([[1] * 8]) + "hello\n" + batch_line([[1] * 8]))


class RunOutcomes(unittest.TestCase):
    def test_complete_run(self):
        run = classify_run("skarv", 1, (FIXTURES / "skarv-one-frame.stdout").read_text(),
                           (FIXTURES / "skarv-one-frame.stderr").read_text(), 0)
        self.assertEqual((run.status, run.message), ("complete", ""))

    def test_real_fatal_stop_before_the_loop(self):
        run = classify_run("skarv", 1, (FIXTURES / "skarv-fatal-stop.stdout").read_text(),
                           (FIXTURES / "skarv-fatal-stop.stderr").read_text(), 1)
        self.assertEqual(run.status, "failed")
        self.assertEqual(run.message, 'Could not parse BK_GORLET_DEVICE_INDEX value "abc": invalid digit in the value')
        self.assertEqual(run.output.records, [])

    def test_fatal_stop_in_the_loop_keeps_the_printed_frames(self):
        stdout = batch_line([[1] * 8] * 1000)
        run = classify_run("brindok", 2, stdout, LOGGER_LINE + "Could not present: ERROR_SURFACE_LOST_KHR\n", 1)
        self.assertEqual(run.status, "failed")
        self.assertEqual(run.message, "Could not present: ERROR_SURFACE_LOST_KHR")
        self.assertEqual(len(run.output.records), 1000)

    def test_endings_without_a_message(self):
        cases = [
            ("exit 0 but no summary", batch_line([[1] * 8]), 0, "ended without a summary"),
            ("killed", batch_line([[1] * 8]), -9, "killed by signal 9"),
            ("exit status", "", 3, "exit status 3"),
            ("summary but failed", batch_line([[1] * 8]) + SUMMARY, 1, "exit status 1"),
        ]
        for name, stdout, code, message in cases:
            with self.subTest(name):
                run = classify_run("skarv", 1, stdout, LOGGER_LINE, code)
                self.assertEqual((run.status, run.message), ("failed", message))

    def test_unreadable_output_fails_the_run(self):
        run = classify_run("skarv", 1, "garbage\n", "", 0)
        self.assertEqual(run.status, "failed")
        self.assertIn("unreadable output", run.message)

    def test_interrupted_run_keeps_its_frames(self):
        run = classify_run("skarv", 1, batch_line([[1] * 8] * 4), LOGGER_LINE, -15, interrupted=True)
        self.assertEqual((run.status, len(run.output.records)), ("interrupted", 4))

    def test_a_run_that_shut_down_on_the_sessions_stop_is_complete(self):
        whole = batch_line([[1] * 8] * 4) + SUMMARY
        cases = [
            ("summary, ended by SIGTERM", whole, -15, "complete"),
            ("summary, killed", whole, -9, "interrupted"),
            ("no summary, ended by SIGTERM", batch_line([[1] * 8] * 4), -15, "interrupted"),
        ]
        for name, stdout, code, status in cases:
            with self.subTest(name):
                run = classify_run("skarv", 1, stdout, LOGGER_LINE, code, interrupted=True)
                self.assertEqual((run.status, len(run.output.records)), (status, 4))


if __name__ == "__main__":
    unittest.main()
