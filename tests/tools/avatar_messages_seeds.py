"""Writes the seeds of the avatar_messages fuzz target (tests/fuzz/seeds/avatar_messages/)
from the messages of avatar_messages.py: python3 tests/tools/avatar_messages_seeds.py.

A seed is byte 0 = family - 16 | sender << 2, byte 1 = target (bit 0: player 2, else player 1)
| send tick (bit 1) | to the avatar manager (bit 2), then the message's bytes."""

import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402

OUT = ROOT / "tests" / "fuzz" / "seeds" / "avatar_messages"
BOUNDS = ((-512.0, -512.0, -64.0), (512.0, 512.0, 64.0))  # the target's level


def seed(family, sender, player, message, tick=True):
    data, _ = message
    if family == av.AVATAR_MANAGER:
        return bytes([sender << 2, 4]) + data
    return bytes([(family - 16) | sender << 2, (player - 1) | (2 if tick else 0)]) + data


def ids(owner):
    return [(owner << 24) | family for family in (19, 16, 17, 18)]


def words(values):
    return [struct.unpack("<I", struct.pack("<f", v))[0] for v in values]


def seeds():
    ahead = ((0.6, 0.8, 0.0), (10.0, 20.0, 1.0))
    yield "absolute", seed(19, 1, 1, av.update(BOUNDS, absolute=True, position=(1, 2, 3),
                                                 angles=(3.14159, 0.0)))
    yield "delta", seed(19, 1, 1, av.update(BOUNDS, position=(1.28, -0.5, 0.1),
                                              angles=(0.3, -0.05)))
    yield "two_shots", seed(19, 2, 2, av.update(BOUNDS, shots=[ahead, ahead]))
    yield "projectile", seed(19, 1, 1, av.update(BOUNDS, shots=[ahead], projectile=0x3d07d75c))
    yield "lean", seed(19, 1, 1, av.update(BOUNDS, fire_stopped=True, event_a=True, strike=True,
                                             lean={"stance": 1, "flag": True, "a": 0.5,
                                                   "b": -0.25, "event": True}))
    yield "stranger", seed(19, 3, 1, av.update(BOUNDS, absolute=True, position=(5, 5, 5),
                                                 angles=(0.0, 0.0)))
    yield "weapon_action", seed(19, 1, 1, av.weapon_action())
    yield "weapon_change", seed(19, 1, 1, av.weapon_change(1))
    yield "weapon_drop", seed(19, 1, 1, av.weapon_drop(BOUNDS, 500, (1.0, 2.0, 0.0)))
    yield "team_change", seed(16, 1, 1, av.player_info(class_value=3, team=2, team_change=True,
                                                         name="a_long_name_of_twenty",
                                                         uniform=0x1234))
    yield "registration", seed(17, 2, 2, av.life_registration())
    yield "death", seed(17, 1, 1, av.life_death(killer=(2 << 24) | 19, at_point=5))
    yield "alive", seed(17, 1, 1, av.life_alive(words((1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                                         7, 8, 1, 1))))
    yield "alive_nan", seed(17, 1, 1, av.life_alive([0] * 12 + [0x7FC00000, 0, 0, 0]))
    yield "damage_bullet", seed(18, 1, 1, av.damage_state(damage=40, bullet=((2 << 24) | 19, 5)))
    yield "damage_wrap", seed(18, 1, 1, av.damage_state(healing=2047, damage=3, self_flag=True))
    yield "damage_event", seed(18, 2, 2, av.damage_event(120.0))
    a, i, l, d = ids(5)
    yield "create", seed(8, 5, 1, av.avatar_announcement(a, 3, 0x1234, i, l, True, d, "newcomer"))
    yield "create_stranger", seed(8, 4, 1, av.avatar_announcement(a, 3, 0x1234, i, l, True, d,
                                                                  "stranger"))
    yield "remove", seed(8, 1, 1, av.avatar_remove((1 << 24) | 19, 1, 0))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
