import math
import random
import unittest

import support  # noqa: F401  (import path)
import stats


class Percentiles(unittest.TestCase):
    def test_interpolated_positions(self):
        cases = [
            ([5], 0.5, 5),
            ([1, 2, 3, 4], 0.5, 2.5),
            ([1, 2, 3, 4], 0.0, 1),
            ([1, 2, 3, 4], 1.0, 4),
            ([1, 2, 3, 4], 0.9, 3.7),
            (list(range(101)), 0.99, 99),
            ([10, 20], 0.25, 12.5),
        ]
        for values, p, expected in cases:
            with self.subTest(values=values[:5], p=p):
                self.assertAlmostEqual(stats.percentile(values, p), expected)

    def test_no_values(self):
        with self.assertRaises(ValueError):
            stats.percentile([], 0.5)

    def test_pooled_rounds_match_the_pooled_list(self):
        # The bootstrap reads order statistics of drawn rounds without
        # building the pooled list; it must give what the list gives.
        rng = random.Random(7)
        rounds = [[rng.randint(0, 50) for _ in range(rng.randint(1, 9))] for _ in range(4)]
        pooled = stats._PooledRounds(rounds)
        for _ in range(200):
            weights = [rng.randint(0, 3) for _ in rounds]
            if not any(w and r for w, r in zip(weights, rounds)):
                continue
            explicit = sorted(v for r, w in zip(rounds, weights) for _ in range(w) for v in r)
            for p in (0.0, 0.1, 0.5, 0.9, 0.99, 1.0):
                self.assertAlmostEqual(pooled.percentile(p, weights), stats.percentile(explicit, p))


class MedianRatios(unittest.TestCase):
    def test_rounds_bootstrap_matches_a_plain_one(self):
        # A straightforward bootstrap drawing the same rounds with the same seed.
        numerator = [[110, 120, 130], [220, 240], [105, 115, 125, 135]]
        denominator = [[100, 100, 101], [200, 210, 205], [100, 110]]
        ratio = stats.median_ratio(numerator, denominator, resamples=300, seed=3)
        rng = random.Random(3)
        estimates = []
        for _ in range(300):
            drawn = rng.choices(range(3), k=3)
            top = stats.median([v for i in drawn for v in numerator[i]])
            bottom = stats.median([v for i in drawn for v in denominator[i]])
            estimates.append(top / bottom)
        estimates.sort()
        self.assertEqual(ratio.method, "rounds")
        self.assertAlmostEqual(ratio.value, stats.median(sum(numerator, [])) / stats.median(sum(denominator, [])))
        self.assertAlmostEqual(ratio.low, stats.percentile(estimates, 0.025))
        self.assertAlmostEqual(ratio.high, stats.percentile(estimates, 0.975))

    def test_equal_programs_give_one(self):
        rng = random.Random(1)
        rounds = [[rng.gauss(1000, 50) for _ in range(200)] for _ in range(5)]
        ratio = stats.median_ratio(rounds, rounds)
        self.assertEqual((ratio.value, ratio.low, ratio.high), (1.0, 1.0, 1.0))

    def test_drift_between_rounds_does_not_hide_a_steady_overhead(self):
        # The machine runs at a different speed in every round, and the
        # wrapper costs 5% within each: the interval stays close to 1.05.
        rng = random.Random(2)
        speeds = [1.0, 1.8, 0.7, 1.3, 2.0]
        base = [[speed * rng.gauss(1000, 30) for _ in range(300)] for speed in speeds]
        wrapped = [[speed * rng.gauss(1050, 30) for _ in range(300)] for speed in speeds]
        ratio = stats.median_ratio(wrapped, base)
        self.assertFalse(ratio.contains(1.0))
        self.assertTrue(0.95 < ratio.low < 1.05 < ratio.high < 1.2, ratio)

    def test_an_uneven_round_widens_the_interval(self):
        base = [[100.0] * 50 for _ in range(5)]
        wrapped = [[100.0] * 50 for _ in range(4)] + [[150.0] * 50]
        ratio = stats.median_ratio(wrapped, base)
        self.assertEqual(ratio.value, 1.0)
        self.assertEqual(ratio.low, 1.0)
        self.assertEqual(ratio.high, 1.5)

    def test_one_round_falls_back_to_frames(self):
        rng = random.Random(4)
        base = [[rng.gauss(1000, 100) for _ in range(400)]]
        wrapped = [[rng.gauss(1200, 100) for _ in range(400)]]
        ratio = stats.median_ratio(wrapped, base, resamples=400)
        self.assertEqual(ratio.method, "frames")
        self.assertTrue(ratio.low < ratio.value < ratio.high)
        self.assertTrue(1.1 < ratio.low and ratio.high < 1.3, ratio)

    def test_repeatable(self):
        rng = random.Random(5)
        base = [[rng.random() for _ in range(30)] for _ in range(3)]
        wrapped = [[rng.random() for _ in range(30)] for _ in range(3)]
        self.assertEqual(stats.median_ratio(wrapped, base), stats.median_ratio(wrapped, base))

    def test_rounds_missing_on_one_side_are_left_out(self):
        ratio = stats.median_ratio([[2, 2], [], [9]], [[1, 1], [5], []])
        self.assertEqual((ratio.value, ratio.method), (2.0, "frames"))
        with self.assertRaises(ValueError):
            stats.median_ratio([[1], []], [[], [1]])

    def test_zero_baseline(self):
        self.assertTrue(math.isinf(stats.median_ratio([[1], [1]], [[0], [0]]).value))


if __name__ == "__main__":
    unittest.main()
