"""The scripted player (tools/client/scripted_player.py) against the server's avatar families,
through the network test program's script runner: a player announces himself and moves; a
second player decodes what the server packs for him and sees the first where the first said
he was; the server never packs a player's own avatar for him."""

import math
import sys

import pytest

from test_avatar_messages import BOUNDS, ROOT, msg, pack, packed, run

sys.path.insert(0, str(ROOT / "tools"))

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
