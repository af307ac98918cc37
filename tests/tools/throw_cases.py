#!/usr/bin/env python3
"""Writes, from tools/client/throws.py, the case table of thrown projectiles that the network
test program holds the server's codec to byte for byte (ThrowWire.CaseTable,
tests/net/data/throw_cases.txt), and the seeds of the throw_clock_messages fuzz target
(tests/fuzz/seeds/throw_clock_messages/).

    python3 tests/tools/throw_cases.py

Table lines, floats as the hex words of their float32, bounds "none" or six floats:
  launch NAME BOUNDS ID TYPE TAG X Y Z VX VY VZ SHOOTER | HEX BITS | PITCH YAW SPEED DX DY DZ
  shot NAME BOUNDS PRECISE OX OY OZ DX DY DZ | OX' OY' OZ' DX' DY' DZ'
  speed NAME S | S'
  bullet NAME BOUNDS CODE [X Y Z | 16 matrix words, 3 velocity words] | HEX BITS
  roundend NAME TEAM WINNER DELAY FREEZE OUTCOME CHANGE RESTART NEXT | HEX BITS
  clock NAME JUMP NOW LATENCY SEND ESTIMATE RECEIVE | HEX BITS   (the server's state for the
      peer whose ping it answers; "-" for no answer)

A seed: byte 0 = the family (0: 10, 1: 148, 2: 12, 3: 13) | the sender << 2 (player index
0-3; players 1 and 2 have living avatars, player 3 a dead one), byte 1 = the bullet (0: one of
player 1's, 1: one of the server's, 2: none), then the message's bytes.
"""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import round_clock as rc  # noqa: E402
from client import throws as th  # noqa: E402
from client.bitstream import BitStream, f32, float_bits  # noqa: E402

TABLE = ROOT / "tests" / "net" / "data" / "throw_cases.txt"
SEEDS = ROOT / "tests" / "fuzz" / "seeds" / "throw_clock_messages"
# The unit test's level, 2_182's kind of box.
BOUNDS = ((-100.0, -100.0, 0.0), (100.0, 100.0, 5.0))
GRENADE = 0x701
SHOOTER = (1 << 24) | 19
IDENTITY = (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0)


def launches():
    """(name, bounds, id, type, tag, at, velocity, shooter)."""
    yield "plain", BOUNDS, th.bullet_id(1, 148), GRENADE, 255, (10.0, 20.0, 1.6), \
        (0.05, 0.1, 0.02), SHOOTER
    yield "zero_velocity", BOUNDS, th.bullet_id(1, 149), GRENADE, 7, (0.0, 0.0, 0.0), \
        (0.0, 0.0, 0.0), SHOOTER
    yield "straight_down", BOUNDS, th.bullet_id(1, 150), GRENADE, 0, (1.0, 1.0, 4.0), \
        (0.0, 0.0, -0.3), SHOOTER
    yield "straight_up", BOUNDS, th.bullet_id(1, 151), GRENADE, 0, (1.0, 1.0, 0.0), \
        (0.0, 0.0, 2.0), SHOOTER
    yield "backward", BOUNDS, th.bullet_id(2, 243), GRENADE, 0xFFFFFFFF, (-50.5, 75.25, 2.5), \
        (-0.2, -0.9, 0.1), (2 << 24) | 19
    yield "outside_clamped", BOUNDS, th.bullet_id(1, 152), GRENADE, 1, (500.0, -500.0, 9.0), \
        (0.3, 0.0, 0.0), SHOOTER
    yield "over_ten", BOUNDS, th.bullet_id(1, 153), GRENADE, 1, (0.0, 0.0, 1.0), \
        (20.0, 0.0, 0.0), SHOOTER
    yield "no_base_compartment", None, th.bullet_id(1, 154), GRENADE, 2, (0.25, 0.75, 2.0), \
        (0.1, 0.1, 0.1), SHOOTER
    yield "server_shooter_none", BOUNDS, th.bullet_id(255, 148), GRENADE, 255, (3.0, 4.0, 1.0), \
        (0.0, 1.0, 0.0), 0xFF0001FF


def shots():
    """(name, bounds, precise, origin, direction)."""
    yield "coarse", BOUNDS, False, (10.0, 20.0, 1.6), (0.6, 0.8, 0.0)
    yield "precise", BOUNDS, True, (10.0, 20.0, 1.6), (0.6, 0.8, 0.0)
    yield "down_a_little", BOUNDS, False, (-3.3, 7.7, 0.9), (0.0, 0.995, -0.0998)
    yield "past_one", BOUNDS, False, (0.0, 0.0, 0.0), (0.0, 0.0, -1.0000001)
    yield "behind", BOUNDS, True, (99.0, -99.0, 4.9), (-0.7071, -0.7071, 0.0)
    yield "no_base_compartment", None, False, (0.3, 0.6, 0.9), (1.0, 0.0, 0.0)


def speeds():
    yield "zero", 0.0
    yield "slow", 0.123456
    yield "ten", 10.0
    yield "above_ten", 25.0
    yield "negative", -1.0


def bullets():
    """(name, bounds, code, fields)."""
    yield "detonation", BOUNDS, th.DETONATION, (10.0, 20.0, 0.5)
    yield "detonation_clamped", BOUNDS, th.DETONATION, (-500.0, 500.0, -3.0)
    yield "detonation_unit", None, th.DETONATION, (0.5, 0.25, 1.0)
    yield "report", BOUNDS, th.STATE_REPORT, (IDENTITY + (1.0, 2.0, 3.0, 1.0), (0.1, -0.2, 0.3))
    yield "redirect", BOUNDS, th.REDIRECT, (IDENTITY + (4.0, 5.0, 6.0, 1.0), (0.0, 0.0, -1.0))
    yield "nothing", BOUNDS, th.NOTHING, None


def round_ends():
    """(name, team, winner, delay, flags, next map)."""
    yield "draw", 0, None, 299.7, (1, 0, 1, 0), 245
    yield "winner", 1, (3 << 24) | 19, 299.7, (1, 1, 0, 0), 182
    yield "server_winner", 2, 0xFF0001FF, 0.0, (0, 0, 0, 1), 0
    yield "wide_map", 3, (31 << 24) | 19, 1.5, (0, 0, 0, 0), 1000
    yield "widest_map", 1, None, 1.5, (1, 1, 1, 1), 70000


def clocks():
    """(name, jump, now, latency, answer: (send, estimate, receive) or None)."""
    yield "no_answer", 0.0, 12.5, 0.0, None
    yield "answer", 0.0, 12.5, 0.0, (100.25, 101.0, 11.75)
    yield "late_session", 0.0, 86400.5, 0.0, (3.0, 7.5, 86399.0)


def clock_line(name, jump, now, latency, answer):
    now, latency = f32(now), f32(latency)
    if answer is None:
        reply, values = None, "- - -"
    else:
        send, estimate, receive = (f32(v) for v in answer)
        reply = (send, f32(estimate - receive), f32(now - receive))
        values = words((send, estimate, receive))
    data, bits = rc.clock_message(jump=f32(jump), ping=(now, f32(latency + now)), answer=reply)
    return "clock %s %s %s | %s %d" % (name, words((jump, now, latency)), values, data.hex(), bits)


def round_end_line(name, team, winner, delay, flags, next_map):
    data, bits = rc.round_end(team, winner, delay, flags, next_map)
    return "roundend %s %d %s %s %s %d | %s %d" % (
        name, team, "-" if winner is None else "%08x" % winner, words((delay,)),
        " ".join(str(f) for f in flags), next_map, data.hex(), bits)


def words(values):
    return " ".join("%08x" % float_bits(v) for v in values)


def bounds_text(bounds):
    if bounds is None:
        return "none"
    return " ".join("%.9g" % v for v in bounds[0] + bounds[1])


def launch_line(name, bounds, pid, kind, tag, at, velocity, shooter):
    data, bits = th.launch(pid, kind, at, velocity, shooter, bounds, tag)
    s = BitStream.from_bytes(data)
    s.data_end = bits
    out = th.read_launch(s, bounds)
    assert not s.read_error and s.position == bits, name
    return "launch %s %s %08x %08x %08x %s %s %08x | %s %d | %s" % (
        name, bounds_text(bounds), pid, kind, tag, words(at), words(velocity), shooter,
        data.hex(), bits, words((out["pitch"], out["yaw"], out["speed"]) + out["direction"]))


def shot_line(name, bounds, precise, origin, d):
    at, nd = th.quantise_shot(origin, d, precise, bounds)
    return "shot %s %s %d %s %s | %s %s" % (name, bounds_text(bounds), int(precise),
                                            words(origin), words(d), words(at), words(nd))


def bullet_message(bounds, code, fields):
    if code == th.DETONATION:
        return th.detonation(fields, bounds)
    if code == th.STATE_REPORT:
        return th.state_report(*fields)
    if code == th.REDIRECT:
        return th.redirect(*fields)
    return th.nothing()


def bullet_line(name, bounds, code, fields):
    data, bits = bullet_message(bounds, code, fields)
    if code == th.DETONATION:
        values = words(fields)
    elif code in (th.STATE_REPORT, th.REDIRECT):
        values = words(fields[0]) + " " + words(fields[1])
    else:
        values = "-"
    return "bullet %s %s %d %s | %s %d" % (name, bounds_text(bounds), code, values, data.hex(),
                                           bits)


def table():
    lines = [launch_line(*c) for c in launches()]
    lines += [shot_line(*c) for c in shots()]
    lines += ["speed %s %s | %s" % (n, words((v,)), words((th.quantise_speed(v),)))
              for n, v in speeds()]
    lines += [bullet_line(*c) for c in bullets()]
    lines += [round_end_line(*c) for c in round_ends()]
    lines += [clock_line(*c) for c in clocks()]
    return "".join(line + "\n" for line in lines)


def seeds():
    """(name, bytes): each a family, a sender and a bullet, then the message."""
    def seed(family, sender, bullet, message):
        data, _ = message
        return bytes([family | sender << 2, bullet]) + data
    yield "launch", seed(0, 1, 2, th.launch(th.bullet_id(1, 160), GRENADE, (1, 2, 1),
                                            (0.1, 0.2, 0.0), SHOOTER, BOUNDS))
    yield "launch_foreign", seed(0, 2, 2, th.launch(th.bullet_id(1, 161), GRENADE, (1, 2, 1),
                                                    (0.1, 0.2, 0.0), SHOOTER, BOUNDS))
    yield "launch_dead", seed(0, 3, 2, th.launch(th.bullet_id(3, 162), GRENADE, (1, 2, 1),
                                                 (0.1, 0.2, 0.0), (3 << 24) | 19, BOUNDS))
    yield "launch_cut", seed(0, 1, 2, (b"\x94\x00\x01", 20))
    yield "detonation", seed(1, 1, 0, th.detonation((1, 2, 1), BOUNDS))
    yield "detonation_foreign", seed(1, 2, 0, th.detonation((1, 2, 1), BOUNDS))
    yield "report", seed(1, 2, 0, th.state_report(IDENTITY + (1.0, 2.0, 3.0, 1.0),
                                                  (0.1, 0.0, 0.0)))
    yield "report_server", seed(1, 2, 1, th.state_report(IDENTITY + (1.0, 2.0, 3.0, 1.0),
                                                         (0.1, 0.0, 0.0)))
    yield "redirect_nan", seed(1, 1, 0, th.redirect(IDENTITY + (float("nan"), 2.0, 3.0, 1.0),
                                                    (0.1, 0.0, 0.0)))
    yield "nothing", seed(1, 1, 0, th.nothing())
    yield "round_end", seed(2, 1, 2, rc.round_end(1, (1 << 24) | 19, 299.7, (1, 0, 1, 0), 245))
    yield "round_end_cut", seed(2, 1, 2, (b"\x05", 8))
    yield "ping", seed(3, 1, 2, rc.ping(10.5, 11.0))
    yield "clock_every_part", seed(3, 2, 2, rc.clock_message(0.5, (1.0, 2.0), (1.0, 2.0, 3.0)))
    yield "ping_nan", seed(3, 1, 2, rc.ping(float("nan"), 11.0))
    yield "clock_cut", seed(3, 1, 2, (b"\x02\x00", 12))


def main():
    TABLE.write_text(table())
    SEEDS.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (SEEDS / name).write_bytes(data)


if __name__ == "__main__":
    main()
