import json
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import support  # noqa: F401  (import path)
import sweep

SVG = "{*}"  # any namespace: the picture declares SVG's


def write_fixture(out: Path) -> None:
    """Two draw counts as the sweep leaves them: the command phase's median
    of each program (and of the control, which the sweep leaves out) and
    its counted instructions. Per draw, skarv takes 100 ns and 200
    instructions, brindok 20 ns and 5 instructions more, vkhpp 50 ns and
    12 more; each has a fixed share besides."""
    per_draw = {"skarv": (100, 200), "brindok": (120, 205), "vkhpp": (150, 212), "control": (100, 200)}
    fixed = {"skarv": (5000, 900), "brindok": (5200, 1000), "vkhpp": (5100, 950), "control": (5000, 900)}
    for draws in (10, 1000):
        folder = out / sweep.folder_name(draws)
        (folder / "callgrind").mkdir(parents=True)
        timed = {"programs": list(per_draw), "phases": {"command": {
            p: {"median": fixed[p][0] + draws * per_draw[p][0]} for p in per_draw}}}
        counted = {"instructions": {p: {"command": fixed[p][1] + draws * per_draw[p][1]}
                                    for p in per_draw if p != "control"}}
        (folder / "report.json").write_text(json.dumps(timed))
        (folder / "callgrind" / "report.json").write_text(json.dumps(counted))


class Sweep(unittest.TestCase):
    def test_cost_per_draw_from_the_sessions_of_a_sweep(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder)
            write_fixture(out)
            text = sweep.write_sweep(out)
            self.assertEqual((out / "sweep.txt").read_text(), text)

            summary = json.loads((out / "sweep.json").read_text())
            self.assertEqual(summary["draws"], [10, 1000])
            self.assertEqual(list(summary["programs"]), ["skarv", "brindok", "vkhpp"])
            added = summary["added_per_draw"]
            self.assertAlmostEqual(added["brindok"]["ns"], 20)
            self.assertAlmostEqual(added["brindok"]["instructions"], 5)
            self.assertAlmostEqual(added["vkhpp"]["ns"], 50)
            self.assertAlmostEqual(added["vkhpp"]["instructions"], 12)
            self.assertIn("brindok  +20.00 ns, +5.00 instructions", text)
            self.assertIn("vkhpp    +50.00 ns, +12.00 instructions", text)

            # Two panels, one line per program in each, at two draw counts.
            svg = ET.parse(out / "sweep.svg").getroot()
            lines = [line for line in svg.iterfind(f".//{SVG}polyline")]
            self.assertEqual(sorted(line.get("class") for line in lines),
                             sorted(["skarv", "brindok", "vkhpp"] * 2))
            for line in lines:
                points = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
                self.assertEqual(len(points), 2)
                # More draws lie to the right, and with the fixed share spread
                # over them, the cost per draw falls (a larger y is lower).
                self.assertLess(points[0][0], points[1][0])
                self.assertLess(points[0][1], points[1][1])
            # Log axes: 10 and 1000 draws are the ends of two decades.
            ticks = [t.text for t in svg.iterfind(f".//{SVG}text") if t.get("class") == "draws"]
            self.assertEqual(ticks, ["10", "100", "1000"] * 2)

    def test_a_sweep_needs_two_draw_counts(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder)
            write_fixture(out)
            for extra in out.glob("draws-1000"):
                for file in sorted(extra.rglob("*"), reverse=True):
                    file.unlink() if file.is_file() else file.rmdir()
                extra.rmdir()
            with self.assertRaises(RuntimeError):
                sweep.write_sweep(out)


if __name__ == "__main__":
    unittest.main()
