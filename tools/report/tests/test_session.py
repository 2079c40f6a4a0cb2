import unittest
from collections import Counter

import support  # noqa: F401  (import path)
import session


class Schedule(unittest.TestCase):
    def test_rounds_follow_the_rows_of_a_balanced_latin_square(self):
        cases = [
            (("skarv", "brindok", "vkhpp", "control"), 5,
             [(1, "skarv"), (1, "brindok"), (1, "control"), (1, "vkhpp"),
              (2, "brindok"), (2, "vkhpp"), (2, "skarv"), (2, "control"),
              (3, "vkhpp"), (3, "control"), (3, "brindok"), (3, "skarv"),
              (4, "control"), (4, "skarv"), (4, "vkhpp"), (4, "brindok"),
              (5, "skarv"), (5, "brindok"), (5, "control"), (5, "vkhpp")]),
            (("skarv", "control"), 3, [(1, "skarv"), (1, "control"), (2, "control"), (2, "skarv"),
                                       (3, "skarv"), (3, "control")]),
            (("skarv",), 2, [(1, "skarv"), (2, "skarv")]),
        ]
        for programs, rounds, expected in cases:
            with self.subTest(programs=programs, rounds=rounds):
                self.assertEqual(session.schedule(programs, rounds), expected)

    def test_a_full_square_balances_place_and_predecessor(self):
        # k programs: every program in every place equally often, and every
        # ordered pair next to each other within a round equally often.
        for k in (2, 3, 4, 5):
            with self.subTest(k=k):
                programs = tuple(f"p{i}" for i in range(k))
                rows = len(session.latin_square(k))
                self.assertEqual(rows, k if k % 2 == 0 else 2 * k)
                runs = session.schedule(programs, rows)
                places, pairs = Counter(), Counter()
                for round_ in range(1, rows + 1):
                    order = [program for r, program in runs if r == round_]
                    self.assertEqual(sorted(order), sorted(programs))
                    places.update(enumerate(order))
                    pairs.update(zip(order, order[1:]))
                self.assertEqual(len(places), k * k)
                self.assertEqual(len(set(places.values())), 1)
                self.assertEqual(len(pairs), k * (k - 1))
                self.assertEqual(len(set(pairs.values())), 1)


if __name__ == "__main__":
    unittest.main()
