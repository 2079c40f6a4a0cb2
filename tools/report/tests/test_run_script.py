import os
import subprocess
import tempfile
import unittest
from pathlib import Path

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


class BadInput(unittest.TestCase):
    def test_stops_with_one_line_before_anything_is_built(self):
        # A cmake that only notes it was called: the build must not start.
        with tempfile.TemporaryDirectory() as folder:
            shim = Path(folder) / "cmake"
            called = Path(folder) / "called"
            shim.write_text(f"#!/bin/sh\ntouch {called}\nexit 1\n")
            shim.chmod(0o755)
            env = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}")
            cases = [
                (["--draws", "0"], "--draws"), (["--draws", "-3"], "--draws"), (["--draws", "ten"], "--draws"),
                (["--draws", "100001"], "--draws"), (["--callgrind", "--draws", "0"], "--draws"),
                (["--sweep", "25,0"], "--sweep"),
                (["--driver", "vulkan"], "choose from 'null', 'lavapipe'"),
                (["--callgrind", "--driver", "gpu"], "choose from 'null', 'lavapipe'"),
            ]
            for arguments, named in cases:
                with self.subTest(arguments=arguments):
                    done = subprocess.run(["/bin/bash", str(SCRIPT), *arguments], capture_output=True, text=True,
                                          env=env, timeout=60)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertIn(named, done.stderr)
                    self.assertFalse(called.exists(), "cmake ran")
            # 100 000 draws pass the check and reach the build.
            done = subprocess.run(["/bin/bash", str(SCRIPT), "--draws", "100000"], capture_output=True, text=True,
                                  env=env, timeout=60)
            self.assertTrue(called.exists(), done.stderr)


FETCH = HERE.parent.parent.parent / "scripts" / "fetch-debian-source.sh"
SOURCES = """# the archive
deb [signed-by=/k.gpg] file:/nonexistent/debian bookworm main contrib # trailing
deb-src [signed-by=/k.gpg] file:/nonexistent/debian bookworm-updates main
deb [signed-by=/k.gpg]   file:/nonexistent/debian bookworm main contrib
"""
DEB822 = """Types: deb
URIs: file:/nonexistent/mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
Enabled: no
URIs: file:/nonexistent/off
Suites: bookworm
Components: main

Types: rpm
URIs: file:/nonexistent/other
"""


class DebianSourceFetch(unittest.TestCase):
    """The deb-src list derived from a machine's apt sources, read where
    apt-config says they are (APT_CONFIG names a configuration of the
    test's own)."""

    def fetch(self, folder: Path, sources: dict[str, str]) -> subprocess.CompletedProcess:
        parts = folder / "sources.list.d"
        parts.mkdir()
        for name, text in sources.items():
            (folder / name).write_text(text)
        config = folder / "apt.conf"
        config.write_text(f'Dir::Etc::sourcelist "{folder}/sources.list"; Dir::Etc::sourceparts "{parts}";\n')
        return subprocess.run([str(FETCH), "hello=2.10-3", str(folder / "out")], capture_output=True, text=True,
                              env=dict(os.environ, APT_CONFIG=str(config)), timeout=120)

    def test_deb_entries_become_deb_src_entries_and_an_unreachable_archive_says_so(self):
        with tempfile.TemporaryDirectory() as folder:
            done = self.fetch(Path(folder), {"sources.list": SOURCES, "sources.list.d/debian.sources": DEB822,
                                             "sources.list.d/old.list.disabled": "deb file:/nonexistent/x y main\n"})
            apt = Path(folder) / "out" / "apt"
            self.assertEqual((apt / "sources.list").read_text(),
                             "deb-src [signed-by=/k.gpg] file:/nonexistent/debian bookworm main contrib\n"
                             "deb-src [signed-by=/k.gpg] file:/nonexistent/debian bookworm-updates main\n")
            self.assertEqual((apt / "sources.list.d" / "derived.sources").read_text(),
                             DEB822.split("\n\n")[0].replace("Types: deb", "Types: deb-src") + "\n\n")
            self.assertNotEqual(done.returncode, 0)
            last = done.stderr.splitlines()[-1]
            self.assertTrue(last.startswith("fetch-debian-source: apt could not read the source indexes"), last)
            self.assertIn("reachable", last)
            self.assertEqual(done.stdout, "")

    def test_no_deb_entry_names_what_to_configure(self):
        with tempfile.TemporaryDirectory() as folder:
            done = self.fetch(Path(folder), {"sources.list": "# nothing\n"})
            self.assertEqual(done.returncode, 1)
            self.assertIn("have no deb entry to derive a deb-src entry from: add the Debian archive", done.stderr)


if __name__ == "__main__":
    unittest.main()
