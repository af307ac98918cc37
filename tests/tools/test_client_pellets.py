"""The Python model of the seeded pellets: the generator against the values its description
gives, the re-seeding chain of a shot, and each pellet inside its spread cone."""

import math
import pathlib
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import pellets  # noqa: E402


def test_generator_gives_the_described_first_values():
    g = pellets.Generator()
    assert [g.next() for _ in range(3)] == [305419896, 8231914, 1827657093]


def test_an_empty_range_does_not_advance():
    g = pellets.Generator()
    assert g.range_float(0.0, 0.0) == 0.0
    assert g.next() == 305419896


def test_each_pellet_reseeds_from_the_previous_pellets_seed():
    g = pellets.Generator()
    _, last = pellets.seeded_shot(99, [0, 1, 0], 0.1, 3, g)
    chain = 99
    for _ in range(3):
        g.seed(chain)
        chain = g.next()
    assert last == chain


@pytest.mark.parametrize("spread", [0.0, 0.05, 0.4])
@pytest.mark.parametrize("direction", [[0, 1, 0], [0.6, 0.8, 0], [0, 0, 1], [-0.3, 0.2, -0.93]])
def test_pellets_are_unit_and_inside_the_cone(direction, spread):
    d = np.asarray(direction, dtype=float)
    d /= np.linalg.norm(d)
    directions, _ = pellets.seeded_shot(1234, direction, spread, 32)
    for v in directions:
        assert abs(np.linalg.norm(v) - 1.0) < 1e-9
        assert math.acos(min(1.0, float(np.dot(v, d)))) <= spread + 1e-6
    if spread > 0:
        assert len({tuple(np.round(v, 9)) for v in directions}) == 32
