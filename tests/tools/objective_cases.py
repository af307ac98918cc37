#!/usr/bin/env python3
"""Writes, from tools/client/objectives.py, the objectives' message table that the network
test program holds the server's messages to byte for byte (tests/net/data/
objective_message_cases.txt), and the seeds of the objective_messages fuzz target
(tests/fuzz/seeds/objective_messages/).

    python3 tests/tools/objective_cases.py

A table line: the case's name, the message's bytes in hex ("-" for none) and its length in
bits. Players are avatars: (player index << 24) | 19.

A seed: byte 0 = the family's index in FAMILIES, byte 1 = the sender (player index 0-7;
players 0 and 1 attack and 0 carries the bomb, 2 defends), then the message's bytes.
"""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import objectives as ob  # noqa: E402

TABLE = ROOT / "tests" / "net" / "data" / "objective_message_cases.txt"
SEEDS = ROOT / "tests" / "fuzz" / "seeds" / "objective_messages"
FAMILIES = (ob.HILL, ob.MARKED, ob.ZONE, ob.CTF, ob.BOMB, ob.POINT, ob.OBJECTIVE_MODE,
            ob.REACTIVATING, ob.BAZOOKA)


def avatar(index):
    return (index << 24) | 19


def cases():
    # The bomb target.
    yield "bomb_carries_1", ob.bomb_player_code(ob.CARRIES, avatar(1))
    yield "bomb_dropped_0", ob.bomb_player_code(ob.DROPPED, avatar(0))
    yield "bomb_picked_up_1", ob.bomb_player_code(ob.PICKED_UP, avatar(1))
    yield "bomb_arming_by_0", ob.bomb_transition(1, ob.ARMING, ob.BEGIN, actor=avatar(0))
    yield "bomb_armed_after_a_second", ob.bomb_transition(2, ob.ARMED, ob.COMPLETED,
                                                          arm_level=59.94)
    yield "bomb_fuse_two_seconds", ob.bomb_fuse(119.88)
    # The marked-player mode.
    yield "marked_0", ob.marked(0, avatar(2))
    yield "marked_2", ob.marked(2)
    # Capture the flag.
    yield "ctf_axis_flag_taken_by_0", ob.ctf(ob.FLAG_TAKEN, 2, avatar(0))
    yield "ctf_allied_capture_by_0", ob.ctf(ob.CAPTURED, 1, avatar(0))
    yield "ctf_allied_returning_on", ob.ctf(ob.RETURNING, 1, value=True)
    yield "ctf_allied_returning_off", ob.ctf(ob.RETURNING, 1, value=False)
    yield "ctf_allied_returned", ob.ctf(ob.RETURNED, 1)
    # The objective mode.
    yield "objective_allied_held_up", ob.objective_mode(ob.HELD, True, 1)
    yield "objective_allied_time_9", ob.objective_mode(ob.TIME, True, 9.0)
    yield "objective_axis_time_7", ob.objective_mode(ob.TIME, False, 7.0)
    yield "objective_allied_time_7", ob.objective_mode(ob.TIME, True, 7.0)
    yield "objective_axis_count_5", ob.objective_mode(ob.COUNT, False, 5)
    yield "objective_allied_count_1023", ob.objective_mode(ob.COUNT, True, 1023)
    # The capture point.
    yield "point_entered_by_0", ob.point(ob.OCCUPANCY, 1, avatar(0))
    yield "point_allied", ob.point(ob.OWNER, 1)
    yield "point_value_half", ob.point(ob.VALUE, 0.5)
    yield "point_under_attack", ob.point(ob.UNDER_ATTACK, 1)


def line(name, message):
    data, bits = message
    return "%s %s %d" % (name, data.hex() if data else "-", bits)


def table():
    return "".join(line(*c) + "\n" for c in cases())


def seeds():
    """(name, bytes): each a family and a sender, then the message."""
    def seed(family, sender, message):
        data, _ = message
        return bytes([FAMILIES.index(family), sender]) + data
    yield "bomb_arming_request", seed(ob.BOMB, 0, ob.bomb_transition(0, ob.ARMING, ob.BEGIN,
                                                                     actor=avatar(0)))
    yield "bomb_forged_explosion", seed(ob.BOMB, 0, ob.bomb_transition(0, ob.EXPLODED, ob.BEGIN,
                                                                       actor=avatar(0)))
    yield "bomb_foreign_actor", seed(ob.BOMB, 1, ob.bomb_transition(0, ob.ARMING, ob.BEGIN,
                                                                    actor=avatar(0)))
    yield "bomb_stale_with_fuse", seed(ob.BOMB, 0, ob.bomb_transition(5, ob.ARMING, ob.BEGIN,
                                                                      fuse=1e9, actor=avatar(0)))
    yield "bomb_pickup", seed(ob.BOMB, 1, ob.bomb_player_code(ob.PICKED_UP, avatar(1)))
    yield "bomb_fuse_from_a_console", seed(ob.BOMB, 2, ob.bomb_fuse(1.0))
    yield "bomb_state_past_five", seed(ob.BOMB, 0, (b"\x83\x01", 11))
    yield "marked", seed(ob.MARKED, 2, ob.marked(0, avatar(2)))
    yield "ctf_taken_from_a_console", seed(ob.CTF, 1, ob.ctf(ob.FLAG_TAKEN, 2, avatar(1)))
    yield "objective_count_from_a_console", seed(ob.OBJECTIVE_MODE, 1,
                                                 ob.objective_mode(ob.COUNT, True, 1023))
    yield "point_value_from_a_console", seed(ob.POINT, 1, ob.point(ob.VALUE, 1.0))
    yield "zone_pickup", seed(ob.ZONE, 1, ob.zone(ob.ZONE_TAKEN, player_id=avatar(1)))
    yield "hill_capture", seed(ob.HILL, 0, ob.hill_capture(1))
    yield "hill_occupancy", seed(ob.HILL, 0, ob.hill_occupancy(True, avatar(0), 12.0))
    yield "bazooka_use", seed(ob.BAZOOKA, 0, ob.use_trigger(ob.USE_REQUEST, avatar(0)))
    yield "reactivating_use", seed(ob.REACTIVATING, 1, ob.use_trigger(ob.USE_REQUEST, avatar(1)))
    yield "empty", seed(ob.BOMB, 0, (b"", 0))


def main():
    TABLE.parent.mkdir(parents=True, exist_ok=True)
    TABLE.write_text(table())
    SEEDS.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (SEEDS / name).write_bytes(data)


if __name__ == "__main__":
    main()
