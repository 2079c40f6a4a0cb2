"""The folder check on small trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(os.path.dirname(HERE), "layers.py")
sys.path.insert(0, os.path.dirname(HERE))

import layers  # noqa: E402


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run(files):
    """The tool's exit status and output on a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)
        return done.returncode, done.stdout


# A queue that submits command buffers, a command pool made for a queue: the
# two folders include each other.
CYCLE = {
    "brindok_core/util/shared.hpp": "#pragma once\n",
    "brindok_core/queue/queue.hpp": '#pragma once\n#include "brindok_core/util/shared.hpp"\n',
    "brindok_core/queue/submit.cpp": '#include "brindok_core/queue/queue.hpp"\n'
                                     '#include "brindok_core/command/buffer.hpp"\n',
    "brindok_core/command/buffer.hpp": '#pragma once\n#include "brindok_core/command/pool.hpp"\n',
    "brindok_core/command/pool.hpp": '#pragma once\n#include "brindok_core/queue/queue.hpp"\n',
}

# The same with the submission in a folder above both.
ONE_WAY = {
    "brindok_core/util/shared.hpp": "#pragma once\n",
    "brindok_core/queue/queue.hpp": '#pragma once\n#include "brindok_core/util/shared.hpp"\n',
    "brindok_core/submit/submit.cpp": '#include "brindok_core/queue/queue.hpp"\n'
                                      '#include "brindok_core/command/buffer.hpp"\n',
    "brindok_core/command/buffer.hpp": '#pragma once\n#include "brindok_core/command/pool.hpp"\n',
    "brindok_core/command/pool.hpp": '#pragma once\n#include "brindok_core/queue/queue.hpp"\n',
    # Tests include everything and are no part of the graph.
    "brindok_core/tests/queue_test.cpp": '#include "brindok_core/submit/submit.hpp"\n',
    "brindok_core/util/tests/shared_test.cpp": '#include "brindok_core/queue/queue.hpp"\n',
}


class Cycles(unittest.TestCase):
    def test_a_cycle_of_two_folders_fails_naming_it_and_the_includes(self):
        status, out = run(CYCLE)
        self.assertEqual(status, 1, out)
        self.assertIn("brindok_core/command -> brindok_core/queue -> brindok_core/command", out)
        self.assertIn("brindok_core/command/pool.hpp:2 includes brindok_core/queue/queue.hpp", out)
        self.assertIn("brindok_core/queue/submit.cpp:2 includes brindok_core/command/buffer.hpp", out)

    def test_folders_that_depend_one_way_pass(self):
        self.assertEqual(run(ONE_WAY), (0, ""))

    def test_a_longer_cycle_through_the_other_libraries_is_found(self):
        # The case of a platform layer that reaches a library above it.
        files = {
            "platform/fatal/fatal.hpp": "#pragma once\n",
            "platform/window/window.hpp": '#pragma once\n#include "brindok_window/window_handle.hpp"\n',
            "brindok_window/window_handle.hpp": "#pragma once\n",
            "brindok_window/surface.cpp": '#include "brindok_core/instance/instance.hpp"\n',
            "brindok_core/instance/instance.cpp": '#include "platform/fatal/fatal.hpp"\n',
            "brindok_core/instance/instance.hpp": "#pragma once\n",
        }
        status, out = run(files)
        self.assertEqual(status, 1, out)
        self.assertIn("brindok_core/instance -> platform -> brindok_window -> brindok_core/instance", out)

    def test_the_shortest_cycle_of_a_group_is_named(self):
        edges = {"a": {"b": [("x", 1, "y")], "c": [("x", 1, "y")]},
                 "b": {"a": [("x", 1, "y")]},
                 "c": {"d": [("x", 1, "y")]},
                 "d": {"a": [("x", 1, "y")]}}
        self.assertEqual(layers.find_cycles(edges), [["a", "b", "a"]])
        self.assertEqual(layers.find_cycles({"a": {"b": []}, "b": {"c": []}}), [])


class GeneratedFiles(unittest.TestCase):
    def test_a_generated_source_counts_in_the_folder_it_fills_in(self):
        # util includes the generated header, and the generated source that
        # names util's values includes util back: no cycle, since the source
        # is part of util.
        files = {
            "brindok_core/util/names.hpp": '#pragma once\n#include "brindok_core/generated/types.hpp"\n',
            "brindok_core/codegen/pregenerated/types.hpp": "#pragma once\n",
            "brindok_core/codegen/pregenerated/names.cpp": '#include "brindok_core/util/names.hpp"\n',
        }
        self.assertEqual(run(files), (0, ""))

    def test_a_generated_header_that_includes_its_user_is_a_cycle(self):
        files = {
            "brindok_core/util/names.hpp": '#pragma once\n#include "brindok_core/generated/types.hpp"\n',
            "brindok_core/codegen/pregenerated/types.hpp": '#pragma once\n#include "brindok_core/util/names.hpp"\n',
        }
        status, out = run(files)
        self.assertEqual(status, 1, out)
        self.assertIn("brindok_core/generated -> brindok_core/util -> brindok_core/generated", out)


class LateIncludes(unittest.TestCase):
    def test_an_include_after_the_code_of_a_header_fails(self):
        files = dict(ONE_WAY)
        files["brindok_core/queue/queue.hpp"] = (
            "// A queue.\n#pragma once\n\n#include \"brindok_core/util/shared.hpp\"\n\n"
            "namespace brindok_core::queue {\nclass Queue;\n}\n\n"
            "// The device comes with it.\n#include \"brindok_core/util/shared.hpp\"\n")
        status, out = run(files)
        self.assertEqual(status, 1, out)
        self.assertIn("Include after the code: brindok_core/queue/queue.hpp:11 includes "
                      "brindok_core/util/shared.hpp", out)

    def test_comments_and_preprocessor_lines_before_an_include_are_no_code(self):
        files = dict(ONE_WAY)
        files["brindok_core/queue/queue.hpp"] = (
            "/* A queue,\n   in a block comment. */\n#pragma once\n#if defined(X)\n#define Y 1\n#endif\n"
            "// static_assert(false);\n#include \"brindok_core/util/shared.hpp\"\n"
            "namespace brindok_core::queue {}\n")
        self.assertEqual(run(files), (0, ""))

    def test_a_source_may_include_after_code(self):
        files = dict(ONE_WAY)
        files["brindok_core/queue/queue.cpp"] = (
            '#include "brindok_core/queue/queue.hpp"\nint x;\n#include "brindok_core/util/shared.hpp"\n')
        self.assertEqual(run(files), (0, ""))


class ErrorTypes(unittest.TestCase):
    ERROR_HPP = ('#pragma once\n#include "brindok_core/util/shared.hpp"\n'
                 "namespace brindok_core::sync::fence::error {\n"
                 "BRINDOK_ERROR_ENUM(FenceError, (ERROR_OUT_OF_HOST_MEMORY));\n"
                 "}  // namespace brindok_core::sync::fence::error\n")

    def tree(self, **files):
        tree = dict(ONE_WAY)
        tree.update(files)
        return tree

    def test_the_errors_of_a_namespace_in_its_error_hpp_pass(self):
        tree = self.tree(**{"brindok_core/sync/fence/error.hpp": self.ERROR_HPP,
                            # An error of a module's own namespace sits in that module.
                            "brindok_core/queue/sharing_mode.hpp":
                                "#pragma once\nnamespace brindok_core::queue::sharing_mode {\n"
                                "BRINDOK_ERROR_ENUM(SharingModeError, (ZeroQueues, \"text\"));\n}\n"})
        self.assertEqual(run(tree), (0, ""))

    def test_an_error_namespace_declared_in_a_kinds_header_fails(self):
        status, out = run(self.tree(**{"brindok_core/sync/fence/fence.hpp": self.ERROR_HPP}))
        self.assertEqual(status, 1, out)
        self.assertIn("brindok_core/sync/fence/fence.hpp:4 declares FenceError of "
                      "brindok_core::sync::fence::error, which belongs in brindok_core/sync/fence/error.hpp", out)

    def test_an_error_hpp_of_another_folder_fails(self):
        # The errors of a kind gathered in its parent folder's error.hpp.
        status, out = run(self.tree(**{"brindok_core/sync/error.hpp": self.ERROR_HPP}))
        self.assertEqual(status, 1, out)
        self.assertIn("brindok_core/sync/error.hpp:4 declares FenceError", out)

    def test_a_payload_error_outside_an_error_hpp_fails(self):
        text = ("#pragma once\nnamespace brindok_core::device::error {\n"
                "class DeviceError : public util::error::PayloadError<DeviceError, Codes> {};\n}\n")
        status, out = run(self.tree(**{"brindok_core/device/device.hpp": text}))
        self.assertEqual(status, 1, out)
        self.assertIn("declares DeviceError of brindok_core::device::error", out)


if __name__ == "__main__":
    unittest.main()
