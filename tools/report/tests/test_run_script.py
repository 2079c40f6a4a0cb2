import subprocess
import unittest

from support import HERE

import gorlet_bench

SCRIPT = HERE.parent.parent.parent / "scripts" / "run.sh"


def parser_options() -> dict[str, set[str]]:
    """The options each mode of the session driver accepts, but the
    --build-dir that run.sh passes itself."""
    parser = gorlet_bench.build_parser()
    commands = next(a for a in parser._actions if a.dest == "command").choices
    return {mode: {o for a in commands[mode]._actions for o in a.option_strings if o.startswith("--")} -
            {"--help", "--build-dir"} for mode in ("run", "callgrind")}


class Help(unittest.TestCase):
    def test_answers_without_set_up_or_building_and_lists_every_option(self):
        # No PATH: the set-up script and CMake cannot run, so a help that
        # needed them would fail.
        for flag in ("--help", "-h"):
            done = subprocess.run(["/bin/bash", str(SCRIPT), "--rounds", "2", flag], capture_output=True, text=True,
                                  env={"PATH": "/nonexistent"}, timeout=10)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            self.assertNotIn("--build-dir", done.stdout)
            self.assertIn("--callgrind", done.stdout)
        run_part, counted_part = done.stdout.split("Counted mode")
        options = parser_options()
        for option in options["run"]:
            self.assertIn(option, run_part)
        for option in options["callgrind"]:
            self.assertIn(option, counted_part)


if __name__ == "__main__":
    unittest.main()
