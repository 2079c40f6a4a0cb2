import ast
import unittest

from support import HERE

TOOL = HERE.parent


def imports(folder) -> dict[str, set[str]]:
    """Module -> the tool's own modules it imports, at its top or inside a
    function alike."""
    modules = {path.stem: path for path in folder.glob("*.py")}
    graph = {}
    for name, path in modules.items():
        found = set()
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if isinstance(node, ast.Import):
                found |= {alias.name for alias in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                found.add(node.module)
        graph[name] = found & modules.keys() - {name}
    return graph


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    """A path a -> … -> a of the graph, or None when it has none."""
    done, path = set(), []

    def visit(node):
        if node in path:
            return path[path.index(node):] + [node]
        if node in done:
            return None
        path.append(node)
        for target in sorted(graph.get(node, ())):
            if cycle := visit(target):
                return cycle
        path.pop()
        done.add(node)
        return None

    for node in sorted(graph):
        if cycle := visit(node):
            return cycle
    return None


class Imports(unittest.TestCase):
    def test_cycle_finding(self):
        cases = [({"a": {"b"}, "b": {"c"}, "c": set()}, None),
                 ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
                 ({"x": {"y"}, "y": {"x"}, "a": {"x"}}, ["x", "y", "x"])]
        for graph, cycle in cases:
            with self.subTest(graph):
                self.assertEqual(find_cycle(graph), cycle)

    def test_the_tool_imports_one_way(self):
        graph = imports(TOOL)
        self.assertIn("labels", graph["picture"])
        cycle = find_cycle(graph)
        self.assertIsNone(cycle, "import cycle: " + " -> ".join(cycle or []))


if __name__ == "__main__":
    unittest.main()
