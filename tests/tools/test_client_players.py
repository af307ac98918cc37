"""The places of tools/client/players.py's consoles, for every count the peer host holds:
each shoots at an opponent who shoots back or at him, from a spot inside map 182's bounds, two
metres away and facing him, on the other side where the game has teams; and no shot's line
passes near a third console, so that only the opponent is ever hurt."""

import math
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import players  # noqa: E402

NEAR = 1.5  # metres: farther than a body and a side step from the line of fire


def _distance_to_segment(p, a, b):
    ab = [b[i] - a[i] for i in range(2)]
    ap = [p[i] - a[i] for i in range(2)]
    t = max(0.0, min(1.0, (ap[0] * ab[0] + ap[1] * ab[1]) / (ab[0] ** 2 + ab[1] ** 2)))
    return math.hypot(ap[0] - t * ab[0], ap[1] - t * ab[1])


@pytest.mark.parametrize("count", range(1, 33))
def test_each_console_faces_an_opponent_and_no_shot_crosses_a_third(count):
    layout = players.places(count)
    assert len(layout) == count
    (lo, hi) = players.BOUNDS
    for n, (spot, yaw, opponent, side) in enumerate(layout):
        for step in (-players.STEP / 2, players.STEP / 2):
            assert lo[0] <= spot[0] + step <= hi[0] and lo[1] <= spot[1] <= hi[1], spot
        if count == 1:
            assert opponent is None
            continue
        target, _, his_opponent, his_side = layout[opponent]
        assert opponent != n and side != his_side
        # He shoots back; the odd last one shoots at the first, who shoots at his pair.
        assert his_opponent == n or (n == count - 1 and opponent == 0), (n, opponent)
        assert math.dist(spot[:2], target[:2]) == pytest.approx(players.FACING)
        facing = (math.sin(yaw), math.cos(yaw))
        towards = [(target[i] - spot[i]) / players.FACING for i in range(2)]
        assert facing == pytest.approx(towards, abs=1e-9)
        # The shot goes on past its target: its line, three times the distance, misses the rest.
        end = [spot[i] + 3 * players.FACING * towards[i] for i in range(2)]
        for m, (other, _, _, _) in enumerate(layout):
            if m not in (n, opponent):
                assert _distance_to_segment(other, spot, end) > NEAR, (n, m)
