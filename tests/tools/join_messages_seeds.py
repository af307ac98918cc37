"""Writes the seeds of the join_messages fuzz target (tests/fuzz/seeds/join_messages/) from the
messages of tools/client/join.py: python3 tests/tools/join_messages_seeds.py.

A seed is byte 0 = family (bit 0: 14, else 11) | sender << 1, byte 1 = no object (bit 0) | a
second first (bit 1), then the message's bytes. Players 1 and 2 have avatars."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import join  # noqa: E402
from client.bitstream import BitStream  # noqa: E402

OUT = ROOT / "tests" / "fuzz" / "seeds" / "join_messages"
BOUNDS = ((-512.0, -512.0, -64.0), (512.0, 512.0, 64.0))  # the target's level


def seed(events, sender, message, no_object=False, second=True):
    data, _bits = message
    return bytes([(1 if events else 0) | sender << 1, (1 if no_object else 0) | (2 if second else 0)]) + data


def round_state(level, mode, **views):
    state = {"level": level, "idle": True, "teams": (2, 3), "time_limit": 20, "frag_limit": 30,
             "mode_limit": 5, "ticks_left": 7546.4, "mode": mode, "timers": True,
             "players": [{"owner": 1, "weapon": 2, "kills": 300, "deaths": 4, "bomb": True},
                         {"owner": 2, "weapon": None, "kills": 1, "deaths": 0}],
             "spawns": [{"linked": True, "position": (1.0, 2.0, 3.0), "record": (255 << 24) | 130}]}
    state.update(views)
    return state


def seeds():
    for stage in range(16):
        s = BitStream()
        s.write_bits(0, 1)
        s.write_bits(stage, 4)
        yield f"stage_{stage}", seed(False, 1, (s.to_bytes(), s.position))
    yield "stage_2_no_avatar", seed(False, 5, join.stage(2))
    yield "stage_3_no_avatar", seed(False, 6, join.stage(3))
    yield "stage_11_other", seed(False, 2, join.stage(11))
    yield "stage_4_repeat", seed(False, 2, join.stage(4), second=False)
    yield "stage_no_object", seed(False, 1, join.stage(6), no_object=True)
    yield "round_settings", seed(False, 1, join.round_settings(4, 0xAB, 7))
    yield "names", seed(True, 1, join.player_names([((i << 24) | 19, f"p{i}") for i in range(9)],
                                                   4)[0])
    yield "level_code", seed(True, 2, join.level_code(245))
    yield "snapshot_free", seed(True, 1, join.snapshot(round_state(182, 1), 1, BOUNDS))
    bomb = {"targets": [{"defusing": True, "actor": 2, "fuse": 3.5}], "laid": True,
            "laid_at": (5.0, 6.0, 7.0)}
    yield "snapshot_bomb", seed(True, 1, join.snapshot(round_state(132, 4, bomb=bomb), 1, BOUNDS))
    flags = {1: {"at_home": False, "dropped": True, "dropped_at": (9.0, 9.0, 1.0), "away": True},
             2: {"carrier": 2}}
    yield "snapshot_flags", seed(True, 2, join.snapshot(round_state(122, 8, flags=flags), 2,
                                                        BOUNDS))
    objective = {"tally": (600.0, 12.5, 3.0), "points": [(-1.0, 1), (0.25, 2)]}
    yield "snapshot_timer", seed(True, 1, join.snapshot(round_state(142, 13, objective=objective),
                                                        1, BOUNDS), no_object=True)
    cut = join.snapshot(round_state(152, 14, objective={"tally": (1, 2, 3), "points": []}), 1,
                        BOUNDS)
    yield "snapshot_cut", seed(True, 1, (cut[0][:-3], cut[1] - 24))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
