"""The scripted player (tools/client/scripted_player.py) against the server's avatar families,
through the network test program's script runner: a player announces himself and moves; a
second player decodes what the server packs for him and sees the first where the first said
he was; the server never packs a player's own avatar for him; a shot aimed at a point is read
by the server as aimed, and passed on so."""

import math
import sys

import pytest

from test_avatar_messages import BOUNDS, ROOT, msg, pack, packed, relay, run

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402

PENDING_MOVEMENT = 0x3  # position and angles changed


def script_line_create(player):
    data, bits = player.announcement()
    return f"create {player.index} {data.hex()} {bits}"


@pytest.mark.parametrize("path", [
    # Small steps after the first: changes within the fields' ranges.
    [((10.0, 20.0, 1.0), 0.5, 0.1), ((10.8, 20.5, 1.1), 0.9, 0.15), ((11.5, 21.2, 1.0), 1.5, 0.1)],
    # A jump too far for a change goes absolute again; yaw across the half turn.
    [((-100.0, 50.0, -2.0), 3.0, 0.0), ((-90.0, 55.0, -2.0), -3.0, -0.2),
     ((-89.5, 55.5, -2.2), -2.5, -0.15)],
])
def test_a_second_player_sees_the_first_where_he_said_he_was(tmp_path, path):
    a = sp.ScriptedPlayer(2, "Hauptmann", 3, 204, BOUNDS)
    b = sp.ScriptedPlayer(5, "Sergeant", 3, 204, BOUNDS)
    lines = [script_line_create(a)]
    held = []  # what the server holds of the first player after each move
    for position, yaw, pitch in path:
        lines.append(msg(sp.AVATAR, a.index, a.index, a.move(position, yaw, pitch)))
        held.append((a.sent_position, a.sent_angles))
        lines.append(pack(sp.AVATAR, a.index, b.index, PENDING_MOVEMENT))
        lines.append(pack(sp.AVATAR, a.index, a.index, PENDING_MOVEMENT))
        lines.append(f"sendtick {a.index}")
    steps = run(lines, tmp_path)
    for n, (position, yaw, pitch) in enumerate(path):
        data, bits, _result = packed(steps[2 + 4 * n])
        assert b.observe(a.net_id(), data, bits) == 3
        seen = b.others[a.net_id()]
        # Exactly what the server holds of the first player, and that is where he went
        # within the fields' quantisation.
        assert seen.position == pytest.approx(held[n][0], abs=1e-4), n
        assert seen.position[0] == pytest.approx(position[0], abs=0.2)
        assert seen.position[1] == pytest.approx(position[1], abs=0.2)
        assert seen.position[2] == pytest.approx(position[2], abs=0.6)
        assert seen.angles == pytest.approx(held[n][1], abs=1e-4), n
        assert math.remainder(seen.angles[0] - yaw, 2 * math.pi) == pytest.approx(0.0, abs=0.15)
        assert seen.angles[1] == pytest.approx(pitch, abs=0.2)
        # Nothing of his own avatar goes back to the first player.
        own, own_bits, _ = packed(steps[3 + 4 * n])
        assert own_bits == 0 and own == b""
    assert b.others[a.net_id()].updates == len(path)


def test_a_player_refuses_his_own_avatar_and_reads_a_leave():
    a = sp.ScriptedPlayer(2, "Hauptmann", 3, 204, BOUNDS)
    data, bits = a.move((1.0, 2.0, 0.5), 0.0, 0.0)
    with pytest.raises(AssertionError):
        a.observe(a.net_id(), data, bits)
    data, bits = a.leave()
    assert bits == 1 + 15 + 2 + 32


def _miss(shot, target):
    """How far the shot's line passes from the target point."""
    direction, origin = shot
    offset = [t - o for t, o in zip(target, origin)]
    along = sum(d * o for d, o in zip(direction, offset))
    return math.sqrt(max(0.0, sum(o * o for o in offset) - along * along))


@pytest.mark.parametrize("origin, target", [
    ((10.0, 20.0, 1.6), (10.0, 22.0, 1.7)),     # up a little, straight ahead
    ((10.0, 20.0, 1.6), (10.0, 22.0, 1.45)),    # down a little
    ((-3.3, 7.7, 0.5), (-5.0, 4.0, 2.5)),       # behind, to the side and up
])
def test_a_shot_is_aimed_from_where_the_server_reads_its_origin(origin, target):
    a = sp.ScriptedPlayer(2, "Hauptmann", 3, 204, BOUNDS)
    data, bits = a.shoot(origin, target)
    _kind, u = av.decode_avatar(data, bits, BOUNDS)
    assert u["high_precision"] and u["projectile"] is None and len(u["shots"]) == 1
    direction, start = a.sent_shot
    assert u["shots"][0] == a.sent_shot
    # The origin as the level bounds quantise it, the direction a unit one at the target
    # within the angles' steps (11 and 12 bits: under a few millimetres at these ranges).
    steps = [(hi - lo) / ((1 << n) - 1) for lo, hi, n in zip(*BOUNDS, av.POSITION_BITS)]
    assert all(abs(s - o) <= step / 2 + 1e-4 for s, o, step in zip(start, origin, steps))
    assert math.sqrt(sum(c * c for c in direction)) == pytest.approx(1.0, abs=1e-6)
    assert _miss(a.sent_shot, target) < 0.005
    # In low precision it lands further off, but still near.
    a.shoot(origin, target, high_precision=False)
    assert _miss(a.sent_shot, target) < 0.05
    with pytest.raises(ValueError):
        a.shoot(start, start)


def test_the_server_passes_a_shot_on_as_it_read_it(tmp_path):
    a = sp.ScriptedPlayer(2, "Hauptmann", 3, 204, BOUNDS)
    # From the eye of the runner's avatar, which stands at (0, 0, 0): the server voids a shot
    # from farther away.
    shot = a.shoot((0.2, 0.3, 1.6), (0.2, 2.3, 1.7))
    steps = run([f"join {a.index}", f"sendtick {a.index}", msg(sp.AVATAR, a.index, a.index, shot),
                 pack(sp.AVATAR, a.index, 5, 0x8)], tmp_path)
    data, bits, _result = packed(steps[3])
    assert (data, bits) == relay(shots=[a.sent_shot], high_precision=True)
    _kind, u = av.decode_avatar(data, bits, BOUNDS)
    assert u["shots"] == [a.sent_shot]
