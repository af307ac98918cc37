"""The places of tools/client/players.py's consoles, for every count the peer host holds and
for two commands at once: each shoots at an opponent of his own command who shoots back or at
him, from a spot inside map 182's bounds, two metres away and facing him, on the other side
where the game has teams; no shot's line passes near any other console, so that only the
opponent is ever hurt; and every console has an address of its own."""

import math
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import players  # noqa: E402

NEAR = 1.5  # metres: farther than a body and a side step from the line of fire
SLOTS = 16  # the peer host's 32 addresses, two a place


def _distance_to_segment(p, a, b):
    ab = [b[i] - a[i] for i in range(2)]
    ap = [p[i] - a[i] for i in range(2)]
    t = max(0.0, min(1.0, (ap[0] * ab[0] + ap[1] * ab[1]) / (ab[0] ** 2 + ab[1] ** 2)))
    return math.hypot(ap[0] - t * ab[0], ap[1] - t * ab[1])


def check(commands):
    """`commands`: (count, slots) of commands running at once."""
    everyone = []  # (command, number, place)
    for c, (count, slots) in enumerate(commands):
        layout = players.places(count, slots)
        assert len(layout) == count
        everyone += [(c, n, place) for n, place in enumerate(layout)]
    addresses = [(slot, which) for _c, _n, (*_, slot, which) in everyone]
    assert len(set(addresses)) == len(addresses) and all(0 <= s < SLOTS for s, _ in addresses)
    lo, hi = players.BOUNDS
    for c, n, (spot, yaw, opponent, side, _slot, _which) in everyone:
        for step in (-players.STEP / 2, players.STEP / 2):
            assert lo[0] <= spot[0] + step <= hi[0] and lo[1] <= spot[1] <= hi[1], spot
        count = commands[c][0]
        if count == 1:
            assert opponent is None
            continue
        target, _, his_opponent, _, _, _ = next(p for d, m, p in everyone
                                                if (d, m) == (c, opponent))
        his_side = next(p[3] for d, m, p in everyone if (d, m) == (c, opponent))
        assert opponent != n and side != his_side
        # He shoots back; the odd last one shoots at the first, who shoots at his pair.
        assert his_opponent == n or (n == count - 1 and opponent == 0), (n, opponent)
        assert math.dist(spot[:2], target[:2]) == pytest.approx(players.FACING)
        towards = [(target[i] - spot[i]) / players.FACING for i in range(2)]
        assert (math.sin(yaw), math.cos(yaw)) == pytest.approx(towards, abs=1e-9)
        # The shot goes on past its target: its line, three times the distance, misses the rest.
        end = [spot[i] + 3 * players.FACING * towards[i] for i in range(2)]
        for d, m, place in everyone:
            if (d, m) not in ((c, n), (c, opponent)):
                assert _distance_to_segment(place[0], spot, end) > NEAR, ((c, n), (d, m))


@pytest.mark.parametrize("count", range(1, 33))
def test_one_command_of_each_count(count):
    check([(count, list(range((count + 1) // 2)))])


@pytest.mark.parametrize("commands", [
    [(3, [0, 1]), (2, [2])],        # the first's odd one beside its first, the second after
    [(2, [5]), (5, [0, 3, 9])],     # places left free by an earlier command
    [(1, [0]), (30, list(range(1, 16)))],
], ids=["3 then 2", "scattered places", "1 and 30"])
def test_commands_at_once_keep_to_their_places(commands):
    check(commands)


def test_free_places_are_taken_two_addresses_at_a_time(monkeypatch):
    peers = ["10.0.0.%d" % n for n in range(101, 109)]
    held = {"10.0.0.102", "10.0.0.105"}
    monkeypatch.setattr(players, "_free", lambda address, _port: address not in held)
    assert players.free_slots(peers, 3658, 2) == [1, 3]
    assert players.free_slots(peers, 3658, 3) == [1, 3]
