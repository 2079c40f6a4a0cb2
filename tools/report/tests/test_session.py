import unittest
from collections import Counter

import support  # noqa: F401  (import path)
import session


class Schedule(unittest.TestCase):
    def test_each_round_starts_one_program_further_along(self):
        cases = [
            (("skarv", "brindok", "vkhpp"), 4,
             [(1, "skarv"), (1, "brindok"), (1, "vkhpp"),
              (2, "brindok"), (2, "vkhpp"), (2, "skarv"),
              (3, "vkhpp"), (3, "skarv"), (3, "brindok"),
              (4, "skarv"), (4, "brindok"), (4, "vkhpp")]),
            (("skarv", "vkhpp"), 3,
             [(1, "skarv"), (1, "vkhpp"), (2, "vkhpp"), (2, "skarv"), (3, "skarv"), (3, "vkhpp")]),
            (("skarv",), 2, [(1, "skarv"), (2, "skarv")]),
            (("skarv", "brindok", "vkhpp"), 1, [(1, "skarv"), (1, "brindok"), (1, "vkhpp")]),
        ]
        for programs, rounds, expected in cases:
            with self.subTest(programs=programs, rounds=rounds):
                self.assertEqual(session.schedule(programs, rounds), expected)

    def test_every_program_takes_every_place_and_follows_every_other_equally(self):
        programs = ("skarv", "brindok", "vkhpp")
        runs = session.schedule(programs, 6)
        places, predecessors = Counter(), Counter()
        for round_ in range(1, 7):
            order = [program for r, program in runs if r == round_]
            self.assertEqual(sorted(order), sorted(programs))
            places.update((place, program) for place, program in enumerate(order))
        for before, after in zip(runs, runs[1:]):
            predecessors[(before[1], after[1])] += 1
        self.assertEqual(set(places.values()), {2})
        self.assertEqual(len(places), 9)
        # Across round boundaries too: no program always runs right after the same one.
        self.assertEqual({after for before, after in predecessors if before == "vkhpp"}, {"skarv", "brindok"})


if __name__ == "__main__":
    unittest.main()
