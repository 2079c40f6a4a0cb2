import tempfile
import unittest
from pathlib import Path

import support  # noqa: F401  (import path)
import callgrind

ROOT = "/src/gorlet"
BINARY = "/build/brindok"
# One frame's dump as callgrind writes it with --compress-strings=no and
# --compress-pos=no: self costs after fn=, call costs after calls=, inlined
# code marked by fi=/fe=.
DUMP = f"""# callgrind format
version: 1
creator: callgrind-3.19.0
pid: 42
cmd:  ./brindok
part: 7
thread: 1

desc: Trigger: --dump-after=gorlet_benches::mark::LoopMarkState::finish(gorlet_benches::mark::LoopMarkState)

positions: line
events: Ir
summary: 5000

ob={BINARY}
fl={ROOT}/gorlet_benches/src/lib.hpp
fn=unsigned long gorlet_benches::run_frame_loop<Brindok>(Brindok&, platform::window::Window&, long, unsigned long)
60 100
fi={ROOT}/brindok_core/command/buffer.hpp
12 30
fe={ROOT}/gorlet_benches/src/lib.hpp
61 5
cfi={ROOT}/gorlet_benches/src/mark.cpp
cfn=gorlet_benches::mark::LoopMarkState::finish(gorlet_benches::mark::LoopMarkState)
calls=1 20
61 400
fi=/usr/include/c++/12/bits/stl_vector.h
900 7
cob=/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so
cfi=???
cfn=lvp_QueueSubmit
calls=2 0
62 4000

fl={ROOT}/gorlet_benches/src/mark.cpp
fn=gorlet_benches::mark::LoopMarkState::finish(gorlet_benches::mark::LoopMarkState)
20 400

fl=/usr/include/glm/detail/type_mat4x4.inl
fn=glm::mat<4, 4, float, (glm::qualifier)0> glm::operator*<float, (glm::qualifier)0>(glm::mat<4, 4, float, (glm::qualifier)0> const&, glm::mat<4, 4, float, (glm::qualifier)0> const&)
637 140

ob=/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so
fl=???
fn=lvp_QueueSubmit
0 4000

totals: 4682
"""


# A dump of a cold run: the cache events, trailing zero costs left out, and
# a call whose inclusive misses are the callee's, counted where it is.
COLD_DUMP = f"""# callgrind format
version: 1
creator: callgrind-3.19.0
desc: Trigger: --dump-after=gorlet_benches::mark::LoopMarkState::finish(gorlet_benches::mark::LoopMarkState)

positions: line
events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw
summary: 5000

ob={BINARY}
fl={ROOT}/brindok_core/submit/submit.hpp
fn=brindok_core::queue::submit_one
40 12 4 2 1 1 0 1 1 0
41 3 1
56 2 1 1 0 0 1 0 0 1
cob=/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so
cfi=???
cfn=lvp_QueueSubmit
calls=1 0
42 900 300 100 40 20 10 30 15 5

ob=/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so
fl=???
fn=lvp_QueueSubmit
0 900 300 100 40 20 10 30 15 5
"""

class Dumps(unittest.TestCase):
    def test_self_costs_by_object_function_and_component(self):
        cost = callgrind.parse_dump(DUMP, BINARY, ROOT)
        self.assertEqual(dict(cost.by_object), {BINARY: 682, "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so": 4000})
        loop = "unsigned long gorlet_benches::run_frame_loop<Brindok>(Brindok&, platform::window::Window&, long, unsigned long)"
        self.assertEqual(cost.by_function[loop], 142)
        self.assertEqual(dict(cost.by_component), {
            "harness": 100 + 5 + 7 + 400,  # std code inlined in the harness counts as the harness
            "wrapper library": 30,
            callgrind.OTHER_COMPONENT: 140,
        })
        self.assertEqual(cost.project, 682)
        self.assertEqual(cost.finish_calls, 1)

    def test_source_components(self):
        cases = [
            (f"{ROOT}/brindok_core/sync/fence.cpp", "wrapper library"),
            (f"{ROOT}/src/bin/skarv/skarv.cpp", "program"),
            (f"{ROOT}/platform/window/window.cpp", "platform layers"),
            (f"{ROOT}/gorlet_benches/src/data.cpp", "harness"),
            (f"{ROOT}x/brindok_core/a.cpp", None),
            ("/usr/include/fmt/format.h", None),
            ("???", None),
        ]
        for path, component in cases:
            with self.subTest(path):
                self.assertEqual(callgrind.component_of(path, ROOT), component)

    def test_short_names(self):
        cases = [
            ("unsigned long gorlet_benches::run_frame_loop<skarv::Skarv>(skarv::Skarv&, unsigned long)",
             "gorlet_benches::run_frame_loop<skarv::Skarv>"),
            ("platform::window::Window::is_open() const", "platform::window::Window::is_open"),
            ("glm::mat<4, 4, float, (glm::qualifier)0> glm::operator*<float, (glm::qualifier)0>(glm::mat<4> const&)",
             "glm::operator*<float, (glm::qualifier)0>"),
            ("main", "main"),
            ("0x0000000000003190", "0x0000000000003190"),
        ]
        for full, short in cases:
            with self.subTest(full):
                self.assertEqual(callgrind._short_name(full), short)


def before_dump(cost: int) -> str:
    """A dump cut at a clock reading: `cost` instructions of the frame loop."""
    return DUMP.split("ob=")[0].replace("--dump-after=gorlet_benches::mark::LoopMarkState::finish("
                                        "gorlet_benches::mark::LoopMarkState)",
                                        "--dump-before=std::chrono::_V2::steady_clock::now()") + (
        f"ob={BINARY}\nfl={ROOT}/gorlet_benches/src/lib.hpp\nfn=run_frame_loop<Brindok>\n60 {cost}\n")


class ColdDumps(unittest.TestCase):
    def test_last_level_misses_of_every_object_once(self):
        # submit_one: a code line and a data line, then a written line; the
        # driver's 50 are counted in the driver, not again at the call.
        self.assertEqual(callgrind.parse_cold(COLD_DUMP), 2 + 1 + 50)

    def test_a_dump_without_the_cache_simulation_is_refused(self):
        with self.assertRaisesRegex(RuntimeError, "without the cache events"):
            callgrind.parse_cold(DUMP)

class Measurements(unittest.TestCase):
    # A frame as the marks cut it: eleven dumps at clock readings, costing
    # 1 to 11 instructions in order, and the frame's end (DUMP).
    READINGS = 11

    def write_parts(self, folder: Path, frames, end_dump=DUMP) -> None:
        number = 0
        for frame in frames:
            for cost in range(1, self.READINGS + 1):
                number += 1
                (folder / f"callgrind.out.42.{number}-01").write_text(before_dump(cost))
            number += 1
            (folder / f"callgrind.out.42.{number}-01").write_text(end_dump.replace("60 100", f"60 {100 + frame}"))
        # Other threads' dumps and the final dump are not frames.
        (folder / "callgrind.out.42.3-02").write_text(DUMP)
        (folder / "callgrind.out.42-01").write_text(DUMP)

    def test_measured_frames_follow_the_warmup(self):
        with tempfile.TemporaryDirectory() as folder:
            self.write_parts(Path(folder), range(1, 8))
            measurement = callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=2, frames=3)
            self.assertEqual([f.project for f in measurement.frames], [751, 752, 753])
            self.assertEqual(measurement.project_per_frame, 752)

    def test_each_dump_counts_to_the_phase_of_its_mark(self):
        with tempfile.TemporaryDirectory() as folder:
            self.write_parts(Path(folder), range(1, 3))
            measurement = callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=1, frames=1)
        counts = callgrind.instructions({"brindok": measurement}, 1)["brindok"]
        # Dumps 2 and 3 (the record's start, the animation time) are preinit;
        # one dump per phase follows; the pacing's readings and the last
        # mark's make update's three; the rest is outside every phase.
        self.assertEqual(counts, {"preinit": 5, "acquire": 4, "uniform": 5, "command": 6, "submit": 7,
                                  "present": 8, "wait": 9, "update": 10 + 11, "frame": 750})
        self.assertEqual(measurement.frames[0].by_phase[callgrind.OUTSIDE], 1 + 684)

    def test_too_few_frames(self):
        with tempfile.TemporaryDirectory() as folder:
            self.write_parts(Path(folder), range(1, 4))
            with self.assertRaisesRegex(RuntimeError, "only 3 frames"):
                callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=2, frames=3)

    def test_a_frame_that_is_not_the_harness_frame(self):
        cases = [(DUMP.replace("calls=1 20", "calls=2 20"), self.READINGS, "2 frame ends"),
                 (DUMP, 5, "a frame of 6 dumps")]
        for end_dump, readings, message in cases:
            with self.subTest(message), tempfile.TemporaryDirectory() as folder:
                self.READINGS = readings
                self.write_parts(Path(folder), (1, 2), end_dump)
                with self.assertRaisesRegex(RuntimeError, message):
                    callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=1, frames=1)

    def test_comparison_by_function(self):
        with tempfile.TemporaryDirectory() as folder:
            self.write_parts(Path(folder), range(1, 3))
            brindok = callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=1, frames=1)
        skarv = callgrind.Measurement("skarv", [callgrind.parse_dump(
            DUMP.replace("run_frame_loop<Brindok>", "run_frame_loop<Skarv>").replace("12 30\n", ""), BINARY, ROOT)])
        text, summary = callgrind.compare({"skarv": skarv, "brindok": brindok}, 1, 1, "test")
        self.assertEqual(summary["project_per_frame"]["skarv"], 652)
        self.assertEqual(summary["project_per_frame"]["brindok"], 684 + 66)
        functions = summary["functions_per_frame"]
        self.assertEqual(functions["gorlet_benches::run_frame_loop<Brindok>"], {"skarv": 0, "brindok": 144})
        self.assertEqual(functions["run_frame_loop<Brindok>"], {"skarv": 0, "brindok": 66})
        # The headline: the overhead over skarv, per frame and per call.
        self.assertEqual(summary["overhead"]["brindok"]["frame"], 684 + 66 - 652)
        self.assertAlmostEqual(summary["overhead"]["brindok"]["per_call"], (684 + 66 - 652) / 65)
        self.assertTrue(text.splitlines()[3].startswith(
            "overhead over skarv (25 draws, 65 Vulkan calls per frame): brindok +98 instructions per frame, "
            "+1.5 per call"), text)
        self.assertEqual(functions["gorlet_benches::run_frame_loop<Skarv>"], {"skarv": 112, "brindok": 0})
        self.assertEqual(functions["gorlet_benches::mark::LoopMarkState::finish"], {"skarv": 400, "brindok": 400})
        self.assertIn("project code, per frame", text)

    def test_short_names_drop_the_return_type(self):
        cases = {
            "unsigned long gorlet_benches::run_frame_loop<Brindok>(Brindok&, long)": "gorlet_benches::run_frame_loop<Brindok>",
            "decltype(auto) vkhpp::(anonymous namespace)::step<F>(std::basic_string_view<char>, F&&)":
                "vkhpp::(anonymous namespace)::step<F>",
            "skarv::Skarv::record(float)": "skarv::Skarv::record",
        }
        for full, short in cases.items():
            self.assertEqual(callgrind._short_name(full), short)

    def test_vulkan_hpp_code_is_its_own_component_and_each_pair_has_its_table(self):
        self.assertEqual(callgrind.component_of("/usr/include/vulkan/vulkan_raii.hpp", ROOT), "Vulkan-Hpp headers")
        with tempfile.TemporaryDirectory() as folder:
            self.write_parts(Path(folder), range(1, 3))
            brindok = callgrind.load_measurement("brindok", Path(folder), BINARY, ROOT, warmup=1, frames=1)
        skarv = callgrind.Measurement("skarv", [callgrind.parse_dump(
            DUMP.replace("run_frame_loop<Brindok>", "run_frame_loop<Skarv>").replace("12 30\n", ""), BINARY, ROOT)])
        vkhpp = callgrind.Measurement("vkhpp", [callgrind.parse_dump(
            DUMP.replace("run_frame_loop<Brindok>", "run_frame_loop<Vkhpp>"), BINARY, ROOT)])
        text, summary = callgrind.compare({"skarv": skarv, "brindok": brindok, "vkhpp": vkhpp}, 1, 1, "test")
        per_frame = summary["project_per_frame"]
        self.assertEqual(per_frame["ratios"], {"brindok/skarv": 750 / 652, "vkhpp/skarv": per_frame["vkhpp"] / 652})
        self.assertIn("brindok - skarv, largest first", text)
        self.assertIn("vkhpp - skarv, largest first", text)
        self.assertEqual(summary["functions_per_frame"]["gorlet_benches::run_frame_loop<Vkhpp>"],
                         {"skarv": 0, "vkhpp": 142})


if __name__ == "__main__":
    unittest.main()
