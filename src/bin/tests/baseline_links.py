#!/usr/bin/env python3
"""Checks that a program links and includes nothing of the wrapper library:
no path of its link closure reaches a wrapper target, no symbol of the
binary lies in the wrapper's namespace, and no source of it includes a
wrapper header, directly or through another header. Prints each finding and
exits 1 when there is one.

Usage (src/bin/tests/CMakeLists.txt): baseline_links.py --program P
--binary FILE --wrapper TARGETS --edges A>B;… --compiler CXX
--wrapper-headers FOLDERS --includes FOLDERS --definitions DEFS --sources
FILES, every list separated by ";".
"""

import argparse
import subprocess
import sys

NAMESPACE = "brindok_core::"


def link_paths(program, edges, wrapper):
    """Every shortest path from the program to a wrapper target."""
    graph = {}
    for edge in edges:
        source, target = edge.split(">", 1)
        graph.setdefault(source, []).append(target)
    paths, seen, queue = [], {program}, [[program]]
    while queue:
        path = queue.pop(0)
        for target in graph.get(path[-1], []):
            if target in wrapper:
                paths.append(path + [target])
            elif target not in seen:
                seen.add(target)
                queue.append(path + [target])
    return paths


def wrapper_symbols(binary):
    listed = subprocess.run(["nm", "-C", "--defined-only", binary], capture_output=True, text=True, check=True)
    return [line.split(" ", 2)[-1] for line in listed.stdout.splitlines() if NAMESPACE in line]


def included_headers(arguments, source):
    command = [arguments.compiler, "-std=c++23", "-M", source]
    command += [f"-I{folder}" for folder in arguments.includes]
    command += [f"-D{definition}" for definition in arguments.definitions]
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"could not list the headers of {source}:\n{made.stderr}")
    return made.stdout.replace("\\\n", " ").split()[2:]


def listed(text):
    return [item for item in text.split(";") if item]


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "binary", "compiler"):
        parser.add_argument(f"--{name}", required=True)
    for name in ("wrapper", "edges", "wrapper-headers", "includes", "definitions", "sources"):
        parser.add_argument(f"--{name}", type=listed, default=[])
    arguments = parser.parse_args()
    program = arguments.program
    findings = [f"{program} links the wrapper: " + " -> ".join(path)
                for path in link_paths(program, arguments.edges, set(arguments.wrapper))]
    findings += [f"{program} holds wrapper code: {symbol}" for symbol in wrapper_symbols(arguments.binary)[:10]]
    for source in arguments.sources:
        for header in included_headers(arguments, source):
            if any(header.startswith(root) for root in arguments.wrapper_headers):
                findings.append(f"{program} includes the wrapper: {source} reads {header}")
    for finding in findings:
        print(finding)
    if findings:
        sys.exit(1)
    print(f"{program} links and includes nothing of the wrapper")


if __name__ == "__main__":
    main()
