"""The few statistics the report needs: interpolated percentiles, and the
ratio of two medians with a bootstrap confidence interval.

Percentiles interpolate linearly between the two nearest order statistics
(position (n - 1) * p of the sorted values), so the median of an even count
is the mean of the middle two.
"""

from __future__ import annotations

import bisect
import math
import random
from collections.abc import Sequence
from dataclasses import dataclass

BOOTSTRAP_SEED = 1
BOOTSTRAP_RESAMPLES = 2000
CONFIDENCE = 0.95


def percentile(sorted_values: Sequence[float], p: float) -> float:
    """The p-quantile (0 <= p <= 1) of already sorted values."""
    if not sorted_values:
        raise ValueError("percentile of no values")
    position = (len(sorted_values) - 1) * p
    low = math.floor(position)
    high = min(low + 1, len(sorted_values) - 1)
    fraction = position - low
    return sorted_values[low] + (sorted_values[high] - sorted_values[low]) * fraction


def median(values: Sequence[float]) -> float:
    return percentile(sorted(values), 0.5)


@dataclass(frozen=True)
class Ratio:
    """value = median(numerator) / median(denominator), and its interval."""

    value: float
    low: float
    high: float
    method: str  # "rounds" or "frames"

    def contains(self, x: float) -> bool:
        return self.low <= x <= self.high


class _PooledRounds:
    """Order statistics of a multiset of rounds (each a sorted list) drawn
    with multiplicities, without building the pooled list: the k-th value is
    the smallest candidate with at least k + 1 values at or below it."""

    def __init__(self, rounds: Sequence[Sequence[float]]):
        self.rounds = [sorted(r) for r in rounds]
        self.candidates = sorted({v for r in self.rounds for v in r})

    def _count_at_or_below(self, value: float, weights: Sequence[int]) -> int:
        return sum(w * bisect.bisect_right(r, value) for r, w in zip(self.rounds, weights) if w)

    def kth(self, k: int, weights: Sequence[int]) -> float:
        low, high = 0, len(self.candidates) - 1
        while low < high:
            mid = (low + high) // 2
            if self._count_at_or_below(self.candidates[mid], weights) >= k + 1:
                high = mid
            else:
                low = mid + 1
        return self.candidates[low]

    def percentile(self, p: float, weights: Sequence[int]) -> float:
        count = sum(w * len(r) for r, w in zip(self.rounds, weights))
        position = (count - 1) * p
        low = math.floor(position)
        value = self.kth(low, weights)
        fraction = position - low
        if fraction == 0:
            return value
        return value + (self.kth(low + 1, weights) - value) * fraction


def _interval(estimates: list[float]) -> tuple[float, float]:
    estimates.sort()
    tail = (1 - CONFIDENCE) / 2
    return percentile(estimates, tail), percentile(estimates, 1 - tail)


def median_ratio(
    numerator_rounds: Sequence[Sequence[float]],
    denominator_rounds: Sequence[Sequence[float]],
    resamples: int = BOOTSTRAP_RESAMPLES,
    seed: int = BOOTSTRAP_SEED,
) -> Ratio:
    """Ratio of the pooled medians of two programs measured in the same
    rounds (round i of both lists ran back to back).

    With two or more rounds the interval is a percentile bootstrap over
    rounds: each resample draws rounds with replacement and takes both
    programs' frames of every drawn round, so drift of the machine between
    rounds widens the interval instead of hiding in it. With a single round
    it falls back to resampling frames within each program.
    """
    if len(numerator_rounds) != len(denominator_rounds):
        raise ValueError("both programs need the same rounds")
    pairs = [(n, d) for n, d in zip(numerator_rounds, denominator_rounds) if n and d]
    if not pairs:
        raise ValueError("no round has values for both programs")
    numerators = _PooledRounds([n for n, _ in pairs])
    denominators = _PooledRounds([d for _, d in pairs])
    everyone = [1] * len(pairs)

    def ratio(weights: Sequence[int]) -> float:
        below = denominators.percentile(0.5, weights)
        above = numerators.percentile(0.5, weights)
        return above / below if below else math.inf

    value = ratio(everyone)
    rng = random.Random(seed)
    estimates = []
    if len(pairs) >= 2:
        for _ in range(resamples):
            weights = [0] * len(pairs)
            for index in rng.choices(range(len(pairs)), k=len(pairs)):
                weights[index] += 1
            estimates.append(ratio(weights))
        low, high = _interval(estimates)
        return Ratio(value, low, high, "rounds")
    numerator, denominator = pairs[0]
    for _ in range(resamples):
        above = median(rng.choices(numerator, k=len(numerator)))
        below = median(rng.choices(denominator, k=len(denominator)))
        estimates.append(above / below if below else math.inf)
    low, high = _interval(estimates)
    return Ratio(value, low, high, "frames")
