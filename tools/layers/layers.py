#!/usr/bin/env python3
"""Checks that the folders of the libraries depend one way.

Reads the includes of every header and source of the libraries under a
source tree and fails, naming what it found, when

- the folders include each other round a cycle ("a -> b -> a", with the
  include behind each step), or
- a header includes something after its code (an include placed at the
  bottom to get round a cycle), or
- an error type of the wrapper library is declared away from its namespace:
  the errors of `brindok_core::X::error` live in `brindok_core/X/error.hpp`,
  and an `error.hpp` holds only the errors of its folder's `error`
  namespace.

A folder is `brindok_core/<folder>` inside the wrapper library (files at its
top are the folder `brindok_core`) and the library itself for the others.
Generated files (`brindok_core/generated/`, and their copies in
`brindok_core/codegen/pregenerated/`) are headers of the folder
`brindok_core/generated`; a generated source fills in declarations of another
folder and counts as part of the folder of its first include outside
`generated/`. Tests are left out: nothing of a library includes them.

Usage: layers.py <source root>
"""

import collections
import os
import re
import sys

LIBRARIES = ("brindok_core", "brindok_window", "platform", "gorlet_benches", "pellam_logger")
CORE = "brindok_core"
GENERATED = "brindok_core/generated"
PREGENERATED = "brindok_core/codegen/pregenerated"
HEADER_SUFFIXES = (".hpp", ".h")
SOURCE_SUFFIXES = HEADER_SUFFIXES + (".cpp", ".c")

ERROR_TYPE = re.compile(r"\b(?:BRINDOK_ERROR_ENUM|BRINDOK_EMPTY_ERROR)\(\s*(\w+)"
                        r"|\bclass\s+(\w+)\s*:\s*public\s+util::error::PayloadError<")
NAMESPACE = re.compile(r"^\s*namespace\s+([\w:]+)\s*\{")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
PREPROCESSOR = re.compile(r"^\s*#")


def folder_of(path):
    """The folder a library path (relative to the root, "/"-separated)
    belongs to, or None for a path outside the libraries."""
    parts = path.split("/")
    if parts[0] not in LIBRARIES:
        return None
    if parts[0] != CORE:
        return parts[0]
    return CORE if len(parts) == 2 else f"{CORE}/{parts[1]}"


def library_files(root):
    """(path as included, file on disk) of every header and source of the
    libraries, tests left out; pregenerated copies stand for the generated
    files they copy."""
    for library in LIBRARIES:
        for directory, subdirectories, files in os.walk(os.path.join(root, library)):
            subdirectories[:] = sorted(d for d in subdirectories if d != "tests")
            relative = os.path.relpath(directory, root).replace(os.sep, "/")
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = f"{relative}/{name}"
                if relative == PREGENERATED:
                    yield f"{GENERATED}/{name}", os.path.join(directory, name)
                elif relative.startswith(f"{CORE}/codegen"):
                    continue
                else:
                    yield path, os.path.join(directory, name)


def strip_comments(lines):
    """The lines with // and /* */ comments removed (string literals are not
    looked at: an include line holds none that matter)."""
    out = []
    in_block = False
    for line in lines:
        text = ""
        i = 0
        while i < len(line):
            if in_block:
                end = line.find("*/", i)
                if end < 0:
                    i = len(line)
                else:
                    in_block = False
                    i = end + 2
            elif line.startswith("/*", i):
                in_block = True
                i += 2
            elif line.startswith("//", i):
                break
            else:
                text += line[i]
                i += 1
        out.append(text)
    return out


def read_includes(file):
    """(line number, included path) of each include, and the line number of
    the first include that follows code (None when there is none)."""
    with open(file, encoding="utf-8") as f:
        lines = strip_comments(f.read().splitlines())
    includes = []
    code_seen = False
    late = None
    for number, line in enumerate(lines, start=1):
        match = INCLUDE.match(line)
        if match:
            includes.append((number, match.group(1)))
            if code_seen and late is None:
                late = number
        elif line.strip() and not PREPROCESSOR.match(line):
            code_seen = True
    return includes, late


def scan(root):
    """The folder graph {folder: {folder: [(file, line, included)]}} and the
    late includes [(file, line, included)] of the tree under `root`."""
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    late_includes = []
    for path, file in library_files(root):
        includes, late = read_includes(file)
        if late is not None and path.endswith(HEADER_SUFFIXES):
            included = next(target for number, target in includes if number == late)
            late_includes.append((path, late, included))
        own = folder_of(path)
        if own == GENERATED and not path.endswith(HEADER_SUFFIXES):
            outside = [t for _, t in includes if folder_of(t) not in (None, GENERATED)]
            if outside:
                own = folder_of(outside[0])
        for number, target in includes:
            other = folder_of(target)
            if other is not None and other != own:
                edges[own][other].append((path, number, target))
    return edges, late_includes


def misplaced_errors(root):
    """(file, line, type, namespace, its error.hpp or None) of each error
    type of the wrapper library that is declared away from its namespace's
    error.hpp, or in an error.hpp of another namespace. Headers open their
    namespaces as `namespace brindok_core::a::b {`; an inner namespace
    (`detail`) counts as the one around it."""
    found = []
    for path, file in library_files(root):
        if not path.startswith(f"{CORE}/") or folder_of(path) == GENERATED:
            continue
        if not path.endswith(HEADER_SUFFIXES):
            continue
        with open(file, encoding="utf-8") as f:
            lines = strip_comments(f.read().splitlines())
        namespace = ""
        for number, line in enumerate(lines, start=1):
            opened = NAMESPACE.match(line)
            if opened and opened.group(1).startswith(f"{CORE}::"):
                namespace = opened.group(1)
                continue
            if PREPROCESSOR.match(line):
                continue
            for match in ERROR_TYPE.finditer(line):
                name = match.group(1) or match.group(2)
                folder, file_name = path.rsplit("/", 1)
                home = f"{namespace.replace('::', '/')[:-len('/error')]}/error.hpp"
                in_error_namespace = namespace.endswith("::error")
                if in_error_namespace and path != home:
                    found.append((path, number, name, namespace, home))
                elif file_name == "error.hpp" and namespace != folder.replace("/", "::") + "::error":
                    found.append((path, number, name, namespace, None))
    return found


def find_cycles(edges):
    """One cycle [a, b, ..., a] per strongly connected group of folders, in
    a fixed order."""
    nodes = sorted(set(edges) | {b for a in edges for b in edges[a]})
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):  # Tarjan; the graphs here are a few dozen folders deep at most
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, {})):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(set(group))

    for node in nodes:
        if node not in index:
            visit(node)

    cycles = []
    for group in groups:
        start = min(group)
        # The shortest way back to `start` inside the group.
        previous = {start: None}
        queue = collections.deque([start])
        back = None
        while queue and back is None:
            node = queue.popleft()
            for other in sorted(edges.get(node, {})):
                if other not in group:
                    continue
                if other == start:
                    back = node
                    break
                if other not in previous:
                    previous[other] = node
                    queue.append(other)
        path = [start]
        node = back
        while node is not None and node != start:
            path.append(node)
            node = previous[node]
        cycles.append([start] + list(reversed(path[1:])) + [start])
    return sorted(cycles)


def report(root):
    """The problems found under `root`, as lines of text (empty when none)."""
    edges, late_includes = scan(root)
    lines = []
    for cycle in find_cycles(edges):
        lines.append("Folders include each other: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            file, number, target = edges[a][b][0]
            more = len(edges[a][b]) - 1
            lines.append(f"  {a} -> {b}: {file}:{number} includes {target}"
                         + (f" (and {more} more)" if more else ""))
    for file, number, target in sorted(late_includes):
        lines.append(f"Include after the code: {file}:{number} includes {target}")
    for file, number, name, namespace, home in misplaced_errors(root):
        where = f"belongs in {home}" if home else f"is not of this folder's namespace {file.rsplit('/', 1)[0].replace('/', '::')}::error"
        lines.append(f"Error type away from its namespace: {file}:{number} declares {name} of {namespace}, which {where}")
    return lines


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not os.path.isdir(os.path.join(argv[1], CORE)):
        print(f"No {CORE}/ under {argv[1]}", file=sys.stderr)
        return 2
    problems = report(argv[1])
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
