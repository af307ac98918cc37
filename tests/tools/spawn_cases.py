#!/usr/bin/env python3
"""Writes, from tools/client/spawn_messages.py, the spawn messages' case table that the
network test program holds the server's codec to byte for byte (SpawnPlacement.CaseTable,
tests/net/data/spawn_placement_cases.txt), and the seeds of the spawn_messages fuzz target
(tests/fuzz/seeds/spawn_messages/).

    python3 tests/tools/spawn_cases.py

A table line: the case's name, the level's bounds ("none" or six floats: min x y z, max x y z),
the placement's 16 words, the object type, stays, thrown, amount and kind, the velocity's three
words or "-"; then "|", the message's bytes in hex and its length in bits; then "|" and the 16
words of the placement as a receiver decodes it. Floats go as the hex words of their float32.

A seed: byte 0 = the family (0: the spawn manager, 9; else a record, 47) | the sender << 1
(player index 0-7; players 1 and 2 have living avatars, player 3 a dead one), byte 1 = the
record (0-3: a weapon next to player 1, one far from everybody, a health pack that stays, an
objective item), then the message's bytes.
"""

import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import spawn_messages as sm  # noqa: E402
from client.bitstream import BitStream, f32, float_bits  # noqa: E402

TABLE = ROOT / "tests" / "net" / "data" / "spawn_placement_cases.txt"
SEEDS = ROOT / "tests" / "fuzz" / "seeds" / "spawn_messages"
# The unit test's level, and 2_182's kind of box.
BOUNDS = ((-100.0, -50.0, -10.0), (300.0, 150.0, 40.0))
RIFLE = 10


def turned(h, x, y, z):
    """Upright, turned by h about the vertical."""
    c, s = f32(math.cos(h)), f32(math.sin(h))
    return (c, s, 0.0, 0.0, f32(-s), c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, f32(x), f32(y), f32(z), 1.0)


def tilted(x, y, z):
    """A placement whose up axis leans (a prop knocked over)."""
    a = 0.6
    c, s = f32(math.cos(a)), f32(math.sin(a))
    return (1.0, 0.0, 0.0, 0.0, 0.0, c, s, 0.0, 0.0, f32(-s), c, 0.0, f32(x), f32(y), f32(z), 1.0)


def cases():
    """(name, bounds, placement, type, stays, thrown, amount, kind, velocity)."""
    yield "upright_unrotated", BOUNDS, sm.at(10.0, 22.0, 0.3), RIFLE, False, False, 60, 4, None
    yield "rotated", BOUNDS, turned(1.0, 5.5, -7.25, 3.0), RIFLE, False, False, 5, 4, None
    yield "heading_plus_pi", BOUNDS, turned(math.pi, 0.0, 0.0, 0.0), RIFLE, False, False, 1, 4, None
    yield "heading_minus_pi", BOUNDS, (-1.0, f32(-1e-7), 0.0, 0.0, f32(1e-7), -1.0, 0.0, 0.0,
                                       0.0, 0.0, 1.0, 0.0, 1.0, 2.0, 3.0, 1.0), \
        RIFLE, False, False, 1, 4, None
    yield "degenerate_axis", BOUNDS, (0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0,
                                      1.0, 1.0, 1.0, 1.0), RIFLE, False, False, 1, 4, None
    yield "not_upright", BOUNDS, tilted(12.0, 13.0, 14.0), 0x587B5315, True, True, 25, 1, \
        (0.5, -1.25, 2.0)
    yield "clamped_high", BOUNDS, sm.at(1000.0, 151.0, 41.0), RIFLE, False, False, 2, 4, None
    yield "clamped_low", BOUNDS, sm.at(-1000.0, -51.0, -11.0), RIFLE, False, False, 3, 4, None
    yield "no_base_compartment", None, sm.at(0.25, 0.75, 2.0), RIFLE, False, False, 4, 4, None
    yield "zero_velocity", BOUNDS, sm.at(1.0, 2.0, 3.0), 0x071D3027, False, True, 0, 6, \
        (0.0, 0.0, 0.0)
    yield "velocity_above_threshold", BOUNDS, sm.at(1.0, 2.0, 3.0), 0xE6611A23, False, True, 0, \
        6, (0.001, 0.0, 0.0)
    yield "velocity_below_threshold", BOUNDS, sm.at(1.0, 2.0, 3.0), 0xE6611A23, False, True, 0, \
        6, (0.0009, 0.0, 0.0)
    yield "velocity_on_three_axes", BOUNDS, sm.at(1.0, 2.0, 3.0), 0xE6611A23, False, True, 0, \
        6, (0.0006, 0.0006, 0.0006)


RECORD_ID = 47  # the server's first record: owner 0, serial 47


def words(values):
    return " ".join("%08x" % float_bits(v) for v in values)


def bounds_text(bounds):
    if bounds is None:
        return "none"
    return " ".join("%.9g" % v for v in bounds[0] + bounds[1])


def line(name, bounds, placement, kind_type, stays, thrown, amount, kind, velocity):
    data, bits = sm.spawn(RECORD_ID, placement, kind_type, stays, thrown, amount, kind, velocity,
                          bounds)
    s = BitStream.from_bytes(data)
    s.data_end = bits
    decoded = sm.read_spawn(s, bounds)
    assert not s.read_error and s.position == bits, name
    inputs = [name, bounds_text(bounds), words(placement), "%08x" % kind_type, str(int(stays)),
              str(int(thrown)), str(amount), str(kind),
              words(velocity) if velocity is not None else "-"]
    return " ".join(inputs) + " | %s %d | %s" % (data.hex(), bits, words(decoded["placement"]))


def table():
    return "".join(line(*c) + "\n" for c in cases())


def seeds():
    """(name, bytes): each a family, a sender and a record, then the message."""
    def seed(family, sender, record, message):
        data, _ = message
        return bytes([(0 if family == sm.SPAWN_MANAGER else 1) | sender << 1, record]) + data
    yield "spawn", seed(sm.SPAWN_MANAGER, 1, 0, sm.spawn(RECORD_ID, sm.at(10, 22, 0.3), RIFLE,
                                                          amount=60, kind=4, bounds=BOUNDS))
    yield "spawn_tilted", seed(sm.SPAWN_MANAGER, 2, 0,
                               sm.spawn(48, tilted(1, 2, 3), 0x587B5315, True, True, 25, 1,
                                        (0.5, 0.5, 0.5), BOUNDS))
    yield "spawn_cut", seed(sm.SPAWN_MANAGER, 1, 0, (b"\xaf\x02", 12))
    yield "pickup_near", seed(sm.SPAWN_RECORD, 1, 0, sm.pickup_request())
    yield "pickup_far", seed(sm.SPAWN_RECORD, 1, 1, sm.pickup_request())
    yield "pickup_dead", seed(sm.SPAWN_RECORD, 3, 0, sm.pickup_request())
    yield "pickup_absent", seed(sm.SPAWN_RECORD, 5, 0, sm.pickup_request())
    yield "pickup_health", seed(sm.SPAWN_RECORD, 2, 2, sm.pickup_request())
    yield "pickup_objective", seed(sm.SPAWN_RECORD, 1, 3, sm.pickup_request())
    yield "removed_from_a_console", seed(sm.SPAWN_RECORD, 1, 0, sm.record_message(sm.REMOVED))
    yield "granted_from_a_console", seed(sm.SPAWN_RECORD, 2, 0, sm.record_message(sm.GRANTED))
    yield "empty", seed(sm.SPAWN_RECORD, 1, 0, (b"", 0))


def main():
    TABLE.parent.mkdir(parents=True, exist_ok=True)
    TABLE.write_text(table())
    SEEDS.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (SEEDS / name).write_bytes(data)


if __name__ == "__main__":
    main()
