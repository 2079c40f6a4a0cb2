"""Instructions per frame in the project's own code, counted by callgrind.

Each program runs under `valgrind --tool=callgrind` with collection switched
on inside the harness's frame loop (`run_frame_loop`), threads kept apart,
a dump after every frame's `LoopMarkState::finish` and a dump before every
reading of the steady clock. Frame k of the main thread is the dumps from
the end of frame k - 1 to the end of frame k (the first also holds the
loop's entry); the clock readings inside it are the harness's marks, so its
dumps are its phases in loop order (see FRAME_LAYOUT). The run is ended by
the close request once enough frames are dumped; the measured frames are
warmup + 1 … warmup + frames, whatever ran after them.

The program's steady clock is replaced, for these runs only, by one that
advances a fixed step per reading (tools/callgrind/counted_clock.c,
preloaded): the frame's work depends on the animation time through a few
branches, and a real clock would move the count by a few instructions from
run to run.

Only instructions executed in the program's own binary count as the
project's code (harness, program, wrapper library and the other project
libraries, all linked statically); the Vulkan loader, the driver, libc,
libm and the window system are reported beside it for context but not
compared, since their counts follow the driver's threads and the clock.
Within the binary, instructions go to the component of the source file
they come from (inlined code keeps its own file): vkhpp's calls through
Vulkan-Hpp are inlined from the installed headers, so they count as
Vulkan-Hpp's share of the project code.

Cold runs (`measure_cold`, the counted mode's --cold) simulate the caches
and empty them at every frame's event poll, which follows the pacing sleep
(tools/callgrind/cold_frames.c, preloaded): each phase's last-level misses,
in every object of the main thread, are then the lines, or with 4 KiB
lines the pages, it is the first of its frame to reach.
"""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import time
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

from session import TITLES

PROGRAMS = ("skarv", "brindok", "vkhpp")  # baseline first
BASELINE = PROGRAMS[0]
# Source folders of the repository, by component.
COMPONENTS = (
    ("brindok_core/", "wrapper library"),
    ("gorlet_benches/", "harness"),
    ("src/bin/", "program"),
    ("platform/", "platform layers"),
    ("brindok_window/", "surface bridge"),
    ("pellam_logger/", "logger"),
)
# Installed headers whose code is inlined into a program.
HEADER_COMPONENTS = (("/usr/include/vulkan/", "Vulkan-Hpp headers"),)
OTHER_COMPONENT = "glm and std code in the binary"
FRAME_LOOP = "*run_frame_loop*"
FRAME_END = "*LoopMarkState::finish*"
CLOCK_READING = "*steady_clock::now*"
FRAME_END_TRIGGER = "desc: Trigger: --dump-after="
# A frame's dumps, cut at its clock readings: the loop test and the record's
# start up to the record's first reading, then the animation time's reading,
# the acquire mark, and one dump per phase up to the update mark; the update
# phase reads the clock in its pacing too, so it takes every dump up to the
# finish mark's reading; the last dump is finish storing the record.
PHASES = ("preinit", "acquire", "uniform", "command", "submit", "present", "wait", "update")
OUTSIDE = "loop test and record keeping"
FRAME_LAYOUT = (OUTSIDE, "preinit", "preinit", "acquire", "uniform", "command", "submit", "present", "wait")
# Vulkan calls of one frame: acquire, flush; reset, begin, begin render pass,
# bind set, pipeline, vertex and index buffers, a push and a draw per object,
# end render pass, end; submit, present, wait for and reset the fence.
def vulkan_calls_per_frame(draws: int) -> int:
    return 15 + 2 * draws


MAIN_THREAD = "01"
COUNTED_CLOCK = Path("tools/callgrind/libgorlet_counted_clock.so")
COLD_FRAMES = Path("tools/callgrind/libgorlet_cold_frames.so")
# The cold counts' cache simulation: level-one caches of 32 KiB, 8 ways, as
# the machines here have, and a last level of lines or of pages. Lines: one
# of 32 MiB, so that a frame's misses there are the lines it reaches first
# and not conflicts, which fall on one program's addresses and not on
# another's. Pages: 64 "lines" of 4 KiB in one set, as a first-level TLB.
COLD_LAST_LEVELS = {"lines": "--LL=33554432,16,64", "pages": "--LL=262144,64,4096"}
COLD_EVENTS = ("ILmr", "DLmr", "DLmw")


@dataclass
class FrameCost:
    """Self instructions of one dump, by object, and for the program's own
    binary by function and by component."""

    by_object: dict[str, int] = field(default_factory=lambda: defaultdict(int))
    by_function: dict[str, int] = field(default_factory=lambda: defaultdict(int))
    by_component: dict[str, int] = field(default_factory=lambda: defaultdict(int))
    # The project code's instructions by frame phase (and OUTSIDE).
    by_phase: dict[str, int] = field(default_factory=lambda: defaultdict(int))
    finish_calls: int = 0

    def add(self, other: "FrameCost", phase: str) -> None:
        for attribute in ("by_object", "by_function", "by_component"):
            mine = getattr(self, attribute)
            for key, value in getattr(other, attribute).items():
                mine[key] += value
        self.by_phase[phase] += other.project
        self.finish_calls += other.finish_calls

    @property
    def project(self) -> int:
        return sum(self.by_component.values())


def component_of(path: str, source_root: str) -> str | None:
    for prefix, name in HEADER_COMPONENTS:
        if path.startswith(prefix):
            return name
    if not path.startswith(source_root + "/"):
        return None
    relative = path[len(source_root) + 1:]
    for prefix, name in COMPONENTS:
        if relative.startswith(prefix):
            return name
    return None


def parse_dump(text: str, binary: str, source_root: str) -> FrameCost:
    """One callgrind dump written with --compress-strings=no and
    --compress-pos=no (every name spelled out, absolute positions)."""
    cost = FrameCost()
    obj = function = function_file = current_file = ""
    call_target_obj = call_target_fn = ""
    skip_next = False  # the line after calls= is the inclusive cost of the call
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        head, sep, value = line.partition("=")
        if sep and head.isalpha():
            if head == "ob":
                obj = value
            elif head == "fl":
                function_file = current_file = value
            elif head in ("fi", "fe"):
                current_file = value
            elif head == "fn":
                function = value
                current_file = function_file
            elif head == "cob":
                call_target_obj = value
            elif head == "cfn":
                call_target_fn = value
            elif head == "calls":
                skip_next = True
                if re.fullmatch(FRAME_END.replace("*", ".*"), call_target_fn):
                    cost.finish_calls += int(value.split()[0])
                call_target_obj = ""
            continue
        if ":" in line.split(" ", 1)[0]:
            continue  # header lines ("events: Ir", "summary: 123")
        if skip_next:
            skip_next = False
            continue
        fields = line.split()
        if len(fields) < 2 or not fields[0].isdigit():
            continue
        instructions = int(fields[1])
        cost.by_object[obj] += instructions
        if obj == binary:
            cost.by_function[function] += instructions
            name = component_of(current_file, source_root) or component_of(function_file, source_root)
            cost.by_component[name or OTHER_COMPONENT] += instructions
    return cost


def frame_phases(dumps: int) -> list[str]:
    """The phase of each dump of a frame of `dumps` dumps (FRAME_LAYOUT)."""
    if dumps < len(FRAME_LAYOUT) + 2:
        raise RuntimeError(f"a frame of {dumps} dumps is not the harness's frame of at least "
                           f"{len(FRAME_LAYOUT) + 2}, one per mark")
    return list(FRAME_LAYOUT) + ["update"] * (dumps - len(FRAME_LAYOUT) - 1) + [OUTSIDE]


def _ends_frame(path: Path) -> bool:
    with open(path) as file:
        for _, line in zip(range(40), file):
            if line.startswith(FRAME_END_TRIGGER):
                return True
    return False


class DumpIndex:
    """The main thread's dumps of a run in order, and where its frames end;
    read as the dumps arrive (a dump is complete once a later one exists)."""

    def __init__(self, dump_dir: Path) -> None:
        self.dump_dir = dump_dir
        self.seen: dict[int, Path] = {}
        self.frame_ends: list[int] = []

    def refresh(self, final: bool = False) -> int:
        parts = {n: p for p in self.dump_dir.iterdir() if (n := _part_number(p)) is not None}
        newest = max(parts, default=0)
        for number in sorted(set(parts) - set(self.seen)):
            if number == newest and not final:
                break
            self.seen[number] = parts[number]
            if _ends_frame(parts[number]):
                self.frame_ends.append(number)
        return len(self.frame_ends)

    def frame(self, k: int) -> list[Path]:
        """The dumps of frame k (from 1)."""
        first = self.frame_ends[k - 2] + 1 if k > 1 else min(self.seen)
        return [self.seen[n] for n in range(first, self.frame_ends[k - 1] + 1)]


def _part_number(path: Path) -> int | None:
    match = re.fullmatch(r"callgrind\.out\.\d+\.(\d+)-" + MAIN_THREAD, path.name)
    return int(match.group(1)) if match else None


def _source_root(build_dir: Path) -> str:
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            return line.split("=", 1)[1]
    raise RuntimeError(f"{build_dir} has no CMake cache")


def run_counted(build_dir: Path, program: str, dump_dir: Path, env: dict, frames_needed: int,
                progress, cold: str | None = None) -> int:
    """Runs the program under callgrind until `frames_needed` frames are
    dumped, then asks its window to close. Returns the exit status. With
    `cold` (a key of COLD_LAST_LEVELS) the caches are simulated and emptied
    at every frame's event poll."""
    dump_dir.mkdir(parents=True, exist_ok=True)
    preloads = [build_dir / COUNTED_CLOCK] + ([build_dir / COLD_FRAMES] if cold else [])
    for library in preloads:
        if not library.exists():
            raise RuntimeError(f"{library} is missing: build the {library.stem.removeprefix('lib')} target")
    env = dict(env, LD_PRELOAD=" ".join(filter(None, [*map(str, preloads), env.get("LD_PRELOAD", "")])))
    # Emptying the caches switches the instrumentation off and on, which
    # forgets an entered toggle function: a cold run collects from the start.
    collection = (["--collect-atstart=yes", "--cache-sim=yes", "--I1=32768,8,64", "--D1=32768,8,64",
                   COLD_LAST_LEVELS[cold]] if cold else
                  ["--collect-atstart=no", f"--toggle-collect={FRAME_LOOP}"])
    command = [
        "valgrind", "--tool=callgrind", "--separate-threads=yes", *collection,
        f"--dump-after={FRAME_END}", f"--dump-before={CLOCK_READING}",
        "--compress-strings=no", "--compress-pos=no",
        f"--callgrind-out-file={dump_dir}/callgrind.out.%p", str(build_dir / program),
    ]
    with open(dump_dir / "stdout.txt", "w") as out, open(dump_dir / "stderr.txt", "w") as err:
        process = subprocess.Popen(command, cwd=build_dir, env=env, stdout=out, stderr=err,
                                   start_new_session=True)
        closer = None
        started = time.monotonic()
        index = DumpIndex(dump_dir)
        try:
            while process.poll() is None:
                done = index.refresh()
                progress(f"callgrind  {program:<8} {min(done, frames_needed):>4} / {frames_needed} frames")
                if closer is None and (done >= frames_needed or time.monotonic() - started > 1800):
                    closer = subprocess.Popen(
                        [str(build_dir / "gorlet_close_window"), "--title", TITLES[program], "--timeout-ms", "60000"],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
                time.sleep(0.5)
        except KeyboardInterrupt:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
        finally:
            if closer is not None and closer.poll() is None:
                closer.kill()
                closer.wait()
    return process.returncode


@dataclass
class Measurement:
    program: str
    frames: list[FrameCost]

    def total(self, attribute: str) -> dict[str, int]:
        summed = defaultdict(int)
        for frame in self.frames:
            for key, value in getattr(frame, attribute).items():
                summed[key] += value
        return dict(summed)

    @property
    def project_per_frame(self) -> float:
        return sum(f.project for f in self.frames) / len(self.frames)


def load_frame(dumps: list[Path], binary: str, source_root: str) -> FrameCost:
    """One frame from its dumps in order, each dump's project code counted
    to its phase."""
    frame = FrameCost()
    for path, phase in zip(dumps, frame_phases(len(dumps))):
        frame.add(parse_dump(path.read_text(), binary, source_root), phase)
    return frame


def measured_frames(program: str, dump_dir: Path, warmup: int, frames: int) -> list[list[Path]]:
    """The dumps of frames warmup + 1 … warmup + frames of a finished run."""
    index = DumpIndex(dump_dir)
    done = index.refresh(final=True)
    if done < warmup + frames:
        raise RuntimeError(f"{program}: only {done} frames were dumped, {warmup + frames} needed")
    return [index.frame(number) for number in range(warmup + 1, warmup + frames + 1)]


def load_measurement(program: str, dump_dir: Path, binary: str, source_root: str, warmup: int,
                     frames: int) -> Measurement:
    costs = []
    for number, dumps in enumerate(measured_frames(program, dump_dir, warmup, frames), start=warmup + 1):
        cost = load_frame(dumps, binary, source_root)
        if cost.finish_calls != 1:
            raise RuntimeError(f"{program}: frame {number} holds {cost.finish_calls} frame ends, not one")
        costs.append(cost)
    return Measurement(program, costs)


def _short_name(function: str) -> str:
    """A function name without its return type and parameters."""
    # Brackets and spaces that belong to the name itself stand in for one
    # character while the name is cut out.
    anonymous = "(anonymous namespace)"
    function = function.removeprefix("decltype(auto) ").replace(anonymous, "\0")
    depth = 0
    name = function
    for index, char in enumerate(function):
        if char in "<(":
            if char == "(" and depth == 0:
                name = function[:index]
                break
            depth += 1
        elif char in ">)":
            depth -= 1
    # "unsigned long ns::f<T>" → "ns::f<T>": the return type ends at the last
    # space outside template brackets.
    depth = 0
    cut = 0
    for index, char in enumerate(name):
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif char == " " and depth == 0:
            cut = index + 1
    return (name[cut:] or function).replace("\0", anonymous)


@dataclass
class Result:
    text: str
    ok: bool
    summary: dict | None = None


def _per_frame(value: int, frames: int) -> str:
    return _per_frame_value(value / frames)


def _function_table(base: Measurement, peer: Measurement, frames: int) -> tuple[list[str], dict]:
    """The functions of the project code by the difference peer - base per
    frame, largest first."""
    lines = [f"difference per frame by function (project code, {peer.program} - {base.program}, largest first)",
             f"{'function':<70}{base.program:>10}{peer.program:>10}{'diff':>10}"]
    by_name = defaultdict(lambda: [0, 0])
    for index, m in enumerate((base, peer)):
        for name, value in m.total("by_function").items():
            by_name[_short_name(name)][index] += value
    ranked = sorted(by_name.items(), key=lambda item: (-abs(item[1][1] - item[1][0]), -max(item[1]), item[0]))
    for name, (b, p) in ranked[:30]:
        shown = name if len(name) <= 68 else name[:65] + "..."
        lines.append(f"{shown:<70}{_per_frame(b, frames):>10}{_per_frame(p, frames):>10}"
                     f"{_per_frame(p - b, frames):>10}")
    return lines, {name: {base.program: b / frames, peer.program: p / frames} for name, (b, p) in ranked}


def instructions(measurements: dict[str, Measurement], frames: int) -> dict:
    """Project instructions per frame of each program: by phase, and the
    whole frame ("frame", which also holds the loop test and the keeping of
    the record, outside every phase)."""
    result = {}
    for program, m in measurements.items():
        phases = m.total("by_phase")
        entry = {phase: phases.get(phase, 0) / frames for phase in PHASES}
        entry["frame"] = sum(frame.project for frame in m.frames) / frames
        result[program] = entry
    return result


def overhead(counts: dict, draws: int) -> dict:
    """Each program's instructions over the baseline's: per frame, per phase
    and per Vulkan call of the frame."""
    base = counts[BASELINE]
    calls = vulkan_calls_per_frame(draws)
    return {program: {"frame": entry["frame"] - base["frame"],
                      "per_call": (entry["frame"] - base["frame"]) / calls,
                      "phases": {phase: entry[phase] - base[phase] for phase in PHASES}}
            for program, entry in counts.items() if program != BASELINE}


def _signed(value: float) -> str:
    text = f"{value:+,.1f}"
    return text[:-2] if text.endswith(".0") else text


def phase_lines(counts: dict, over: dict, draws: int) -> list[str]:
    """The headline (each program's overhead over the baseline) and the
    table of instructions per frame by phase."""
    programs = list(counts)
    peers = [p for p in programs if p != BASELINE]
    calls = vulkan_calls_per_frame(draws)
    lines = [f"overhead over {BASELINE} ({draws} draws, {calls} Vulkan calls per frame): " + "; ".join(
        f"{p} {_signed(over[p]['frame'])} instructions per frame, {_signed(over[p]['per_call'])} per call"
        for p in peers), ""]
    lines += phase_table("instructions per frame", counts)
    lines.append(f"{'  frame, per Vulkan call':<34}" + " " * 12 * len(programs) +
                 "".join(f"{_signed(over[p]['per_call']):>18}" for p in peers))
    lines.append(f"  (frame = the phases and the {OUTSIDE} between them)")
    return lines


def phase_table(title: str, per_frame: dict[str, dict[str, float]]) -> list[str]:
    """Per frame by phase and in all, for each program in `per_frame`'s
    order, and each program's difference from the baseline."""
    programs = list(per_frame)
    peers = [p for p in programs if p != BASELINE]
    lines = [f"{title:<34}" + "".join(f"{p:>12}" for p in programs) +
             "".join(f"{p + ' - ' + BASELINE:>18}" for p in peers)]
    for phase in PHASES + ("frame",):
        row = f"{'  ' + phase:<34}" + "".join(f"{_per_frame_value(per_frame[p][phase]):>12}" for p in programs)
        row += "".join(f"{_signed(per_frame[p][phase] - per_frame[BASELINE][phase]):>18}" for p in peers)
        lines.append(row)
    return lines


def _per_frame_value(per: float) -> str:
    return f"{per:,.0f}" if per == int(per) else f"{per:,.1f}"


def compare(measurements: dict[str, Measurement], frames: int, warmup: int, environment: str,
            draws: int = 25) -> tuple[str, dict]:
    """The baseline beside every other measured program: the overhead over
    the baseline, project code per frame by phase and by component, the
    ratio to the baseline, and for each pair the functions by their
    difference."""
    programs = [p for p in PROGRAMS if p in measurements]
    base = measurements[BASELINE]
    peers = [measurements[p] for p in programs if p != BASELINE]
    ratio_names = [f"{peer.program}/{BASELINE}" for peer in peers]
    counts = instructions({p: measurements[p] for p in programs}, frames)
    over = overhead(counts, draws)
    lines = [
        "Instructions per frame in the project's own code (callgrind, main thread, frame loop)",
        f"frames {warmup + 1} to {warmup + frames} of one run of each program; {environment}",
        "",
    ]
    if peers:
        lines += phase_lines(counts, over, draws) + [""]
    lines.append(f"{'':<34}" + "".join(f"{p:>12}" for p in programs) + "".join(f"{n:>15}" for n in ratio_names))
    summary = {"instructions": counts, "overhead": over, "draws": draws,
               "vulkan_calls_per_frame": vulkan_calls_per_frame(draws)}
    per_component = {p: measurements[p].total("by_component") for p in programs}
    components = sorted(set().union(*per_component.values()))
    totals = {p: sum(per_component[p].values()) for p in programs}
    ratios = {f"{p}/{BASELINE}": totals[p] / totals[BASELINE] if totals[BASELINE] else float("inf")
              for p in programs if p != BASELINE}
    lines.append(f"{'project code, per frame':<34}" + "".join(f"{_per_frame(totals[p], frames):>12}" for p in programs)
                 + "".join(f"{ratios[n]:>15.4f}" for n in ratio_names))
    for peer in peers:
        lines.append(f"{'  difference ' + peer.program + ' - ' + BASELINE:<34}"
                     f"{_per_frame(totals[peer.program] - totals[BASELINE], frames):>12}")
    for name in components:
        lines.append(f"{'  ' + name:<34}" +
                     "".join(f"{_per_frame(per_component[p].get(name, 0), frames):>12}" for p in programs))
    summary["project_per_frame"] = dict({p: totals[p] / frames for p in programs}, ratios=ratios)
    if "brindok/skarv" in ratios:
        summary["project_per_frame"]["ratio"] = ratios["brindok/skarv"]
    summary["components_per_frame"] = {name: {p: per_component[p].get(name, 0) / frames for p in programs}
                                       for name in components}
    for p in programs:
        per = [f.project for f in measurements[p].frames]
        lines.append(f"  {p}: frames range from {min(per):,} to {max(per):,} instructions")

    summary["functions_per_frame"] = {}
    for peer in peers:
        table, functions = _function_table(base, peer, frames)
        lines += [""] + table
        summary["functions_per_frame"].update(
            {name: dict(summary["functions_per_frame"].get(name, {}), **values) for name, values in functions.items()})

    lines += ["", "whole main thread in the frame loop, per frame, by object (context; the driver's share need not repeat)",
              f"  {'object':<40}" + "".join(f"{p:>12}" for p in programs)]
    objects = defaultdict(lambda: [0] * len(programs))
    for index, p in enumerate(programs):
        for obj, value in measurements[p].total("by_object").items():
            objects[os.path.basename(obj) or "???"][index] += value
    for name, values in sorted(objects.items(), key=lambda item: -max(item[1])):
        lines.append(f"  {name:<40}" + "".join(f"{_per_frame(v, frames):>12}" for v in values))
    summary["objects_per_frame"] = {name: {p: v / frames for p, v in zip(programs, values)}
                                    for name, values in objects.items()}
    return "\n".join(lines) + "\n", summary


def measure(build_dir: Path, out_dir: Path, env: dict, frames: int, warmup: int, repeat: int,
            environment_text: str = "", programs: tuple[str, ...] = PROGRAMS, meta: dict | None = None) -> Result:
    import session

    progress = session.Progress()
    source_root = _source_root(build_dir)
    runs: dict[str, list[Measurement]] = {p: [] for p in programs}
    failures = []
    for attempt in range(1, repeat + 1):
        for program in programs:
            dump_dir = out_dir / f"{program}-{attempt}"
            status = run_counted(build_dir, program, dump_dir, env, warmup + frames, progress.update)
            if status != 0:
                failures.append(f"{program} run {attempt} ended with status {status} "
                                f"(see {dump_dir / 'stderr.txt'})")
            try:
                runs[program].append(load_measurement(program, dump_dir, str((build_dir / program).resolve()),
                                                      source_root, warmup, frames))
            except RuntimeError as error:
                failures.append(str(error))
                continue
            progress.line(f"callgrind  {program:<8} run {attempt}: "
                          f"{runs[program][-1].project_per_frame:,.1f} project instructions per frame")
    if failures or not all(runs.values()):
        text = "callgrind: " + "; ".join(failures or ["no measurement"]) + "\n"
        (out_dir / "callgrind.txt").write_text(text)
        return Result(text, False)
    meta = dict(meta or {}, frames=frames, warmup=warmup)
    text, summary = compare({p: runs[p][0] for p in programs}, frames, warmup, environment_text,
                            meta.get("draws", 25))
    ok = True
    if repeat > 1:
        same = all(m.total("by_function") == runs[p][0].total("by_function") for p in programs for m in runs[p])
        ok = same
        text += "\n" + (f"repeatable: {repeat} runs of each program gave identical project counts, function by function\n"
                        if same else f"NOT repeatable: the {repeat} runs of a program differ in the project's code\n")
        summary["repeat"] = {"runs": repeat, "identical": same,
                             "project_per_frame": {p: [m.project_per_frame for m in runs[p]] for p in programs}}
    summary.update(frames=frames, warmup=warmup)
    (out_dir / "callgrind.txt").write_text(text)
    (out_dir / "callgrind.json").write_text(json.dumps(summary, indent=2) + "\n")
    (out_dir / "report.json").write_text(json.dumps(
        {"meta": meta, "programs": list(programs), "instructions": summary["instructions"],
         "overhead": summary["overhead"], "vulkan_calls_per_frame": summary["vulkan_calls_per_frame"]},
        indent=2) + "\n")
    return Result(text, ok, summary)


def parse_cold(text: str) -> int:
    """The last-level misses (code read, data read and written) of one dump
    of a cold run, in every object: the lines, or pages, first reached."""
    events: list[str] = []
    misses = 0
    skip_next = False
    for line in text.splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
            continue
        if not line or line.startswith("#"):
            continue
        head, sep, value = line.partition("=")
        if sep and head.isalpha():
            skip_next = skip_next or head == "calls"
            continue
        if ":" in line.split(" ", 1)[0]:
            continue
        if skip_next:
            skip_next = False  # the call's inclusive cost
            continue
        fields = line.split()
        if len(fields) < 2 or not fields[0].isdigit():
            continue
        # Trailing zero costs are left out of a line.
        misses += sum(int(v) for e, v in zip(events, fields[1:]) if e in COLD_EVENTS)
    if events and not set(COLD_EVENTS) <= set(events):
        raise RuntimeError(f"a cold dump without the cache events {', '.join(COLD_EVENTS)}: {' '.join(events)}")
    return misses


def load_cold(program: str, dump_dir: Path, warmup: int, frames: int) -> list[dict[str, int]]:
    """Each measured frame's first reaches by phase (and OUTSIDE)."""
    result = []
    for dumps in measured_frames(program, dump_dir, warmup, frames):
        per_phase: dict[str, int] = defaultdict(int)
        for path, phase in zip(dumps, frame_phases(len(dumps))):
            per_phase[phase] += parse_cold(path.read_text())
        result.append(dict(per_phase))
    return result


def measure_cold(build_dir: Path, out_dir: Path, env: dict, frames: int, warmup: int,
                 programs: tuple[str, ...] = PROGRAMS) -> Result:
    """The lines and the pages each phase is the first of its frame to
    reach, per frame: a run of each program per last level. What a phase
    pays after the pacing sleep depends on the machine; how many lines and
    pages it reaches first does not."""
    import session

    progress = session.Progress()
    summary: dict[str, dict] = {level: {} for level in COLD_LAST_LEVELS}
    failures = []
    for level in COLD_LAST_LEVELS:
        for program in programs:
            dump_dir = out_dir / f"{program}-cold-{level}"
            status = run_counted(build_dir, program, dump_dir, env, warmup + frames, progress.update, cold=level)
            if status != 0:
                failures.append(f"{program} cold run ({level}) ended with status {status} "
                                f"(see {dump_dir / 'stderr.txt'})")
            try:
                counted = load_cold(program, dump_dir, warmup, frames)
            except RuntimeError as error:
                failures.append(str(error))
                continue
            entry = {phase: sum(f.get(phase, 0) for f in counted) / frames for phase in PHASES}
            entry["frame"] = sum(sum(f.values()) for f in counted) / frames
            entry["frames"] = [sum(f.values()) for f in counted]
            summary[level][program] = entry
            progress.line(f"callgrind  {program:<8} cold {level}: {entry['frame']:,.1f} per frame")
    if failures:
        text = "cold: " + "; ".join(failures) + "\n"
        (out_dir / "cold.txt").write_text(text)
        return Result(text, False)
    lines = ["Lines and pages each phase is the first of its frame to reach (callgrind's cache simulation,",
             "emptied at every frame's event poll; main thread, every object), "
             f"frames {warmup + 1} to {warmup + frames}", ""]
    for level in COLD_LAST_LEVELS:
        lines += phase_table(f"cold {level} per frame", summary[level]) + [""]
    text = "\n".join(lines)
    (out_dir / "cold.txt").write_text(text)
    (out_dir / "cold.json").write_text(json.dumps(dict(summary, frames=frames, warmup=warmup), indent=2) + "\n")
    return Result(text, True, summary)
