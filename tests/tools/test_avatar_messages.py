"""The avatar messages (16-19) of the scripted client's avatar_messages.py, run through the
server's families by the network test program's script runner: what the server packs and
sends must be byte for byte what the Python side encodes from the fields it expects."""

import math
import os
import pathlib
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_messages as av  # noqa: E402
from client.bitstream import BitStream, f32  # noqa: E402

BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))
BOUNDS = ((-512.0, -512.0, -64.0), (512.0, 512.0, 64.0))  # the script runner's level
EVERY = 0xFFFFFFFF
OWNER, PEER = 2, 5


def avatar_id(owner, family=av.AVATAR):
    return (owner << 24) | family


def run(lines, tmp_path):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_net not found at {BINARY}; build it or set AGFX_NET_TESTS")
    script = tmp_path / "script.txt"
    replies = tmp_path / "replies.txt"
    script.write_text("\n".join(lines) + "\n")
    env = dict(os.environ, AGFX_AVATAR_SCRIPT=str(script), AGFX_AVATAR_REPLIES=str(replies))
    done = subprocess.run([BINARY, "--gtest_filter=AvatarWireScript.RunsThePythonClientsScript"],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "SKIPPED" not in done.stdout
    steps, current = [], []
    for line in replies.read_text().splitlines():
        if line == "end":
            steps.append(current)
            current = []
        else:
            current.append(line.split())
    assert len(steps) == len(lines)
    return steps


def msg(family, sender, owner, message):
    data, bits = message
    return f"msg {family} {sender} {owner} {data.hex() or '-'} {bits}"


def pack(family, owner, peer, pending):
    return f"pack {family} {owner} {peer} {pending:x}"


def packed(step):
    [(kind, hex_, bits, result)] = [r for r in step if r[0] == "packed"]
    return (b"" if hex_ == "-" else bytes.fromhex(hex_)), int(bits), int(result, 16)


def sent(step):
    return [(int(t, 16), int(m, 16), b"" if h == "-" else bytes.fromhex(h), int(b))
            for k, t, m, h, b in (r for r in step if r[0] == "sent")]


def relay(**fields):
    """The per-tick body the server must pack: kind 3 and the sections."""
    return av.update(BOUNDS, **fields)


# --- message 19 ---------------------------------------------------------------------------------

@pytest.mark.parametrize("yaw, code", [(0.0, 127), (math.pi, 254), (-math.pi, 0)])
def test_absolute_angles_pass_on_with_their_codes(tmp_path, yaw, code):
    assert av.yaw_code(yaw) == code
    assert av.pitch_code(0.0) == 16
    position = (100.0, -20.0, 3.0)
    client = av.update(BOUNDS, absolute=True, position=position, angles=(yaw, 0.0))
    steps = run([f"join {OWNER}", msg(av.AVATAR, OWNER, OWNER, client),
                 pack(av.AVATAR, OWNER, PEER, 0x3)], tmp_path)
    data, bits, result = packed(steps[2])
    _, received = av.decode_avatar(*client, BOUNDS)
    expected = relay(absolute=True, position=received["position"], angles=received["angles"])
    assert (data, bits) == expected
    assert result == 0x3
    _, out = av.decode_avatar(data, bits, BOUNDS)
    assert out["angles"][1] == pytest.approx(16 * 8 * math.pi / 255 + 0.0001 - math.pi / 2)


def test_a_large_change_is_passed_on_over_two_send_ticks(tmp_path):
    model = av.MovementRelay()
    model.place((0.0, 0.0, 0.0))
    model.send_tick()
    moves = [av.update(BOUNDS, position=(1.28, 0.0, 0.0)),
             av.update(BOUNDS, position=(0.72, 0.0, 0.0))]
    lines = [f"join {OWNER}", f"sendtick {OWNER}"]
    for m in moves:
        lines.append(msg(av.AVATAR, OWNER, OWNER, m))
        model.receive(av.decode_avatar(*m, BOUNDS)[1])
    assert sum(model.out[:1]) == pytest.approx(2.0)
    expected = []
    for _ in range(2):
        lines += [pack(av.AVATAR, OWNER, PEER, 0x1), f"sendtick {OWNER}"]
        expected.append(relay(**model.fields()))
        model.send_tick()
    steps = run(lines, tmp_path)
    first, second = packed(steps[4])[:2], packed(steps[6])[:2]
    assert first == expected[0]
    assert second == expected[1]
    assert av.decode_avatar(*first, BOUNDS)[1]["position"][0] == pytest.approx(1.28)
    assert av.decode_avatar(*second, BOUNDS)[1]["position"][0] == pytest.approx(0.72, abs=1e-6)
    assert steps[5][0] == ["dirty", "1"], "the rest is still owed"
    assert steps[7][0] == ["dirty", "0"]


def test_absolute_once_then_changes(tmp_path):
    model = av.MovementRelay()
    model.place((0.0, 0.0, 0.0))
    model.send_tick()
    first = av.update(BOUNDS, absolute=True, position=(40.0, 41.0, 2.0), angles=(0.5, 0.2))
    second = av.update(BOUNDS, position=(0.4, -0.3, 0.1), angles=(0.2, 0.05))
    lines = [f"join {OWNER}", f"sendtick {OWNER}"]
    expected = []
    for m in (first, second):
        model.receive(av.decode_avatar(*m, BOUNDS)[1])
        lines += [msg(av.AVATAR, OWNER, OWNER, m), pack(av.AVATAR, OWNER, PEER, 0x3),
                  f"sendtick {OWNER}"]
        expected.append(relay(**model.fields()))
        model.send_tick()
    steps = run(lines, tmp_path)
    assert packed(steps[3])[:2] == expected[0]
    assert packed(steps[6])[:2] == expected[1]
    assert av.decode_avatar(*expected[0], BOUNDS)[1]["absolute"]
    assert not av.decode_avatar(*expected[1], BOUNDS)[1]["absolute"]


def test_two_shots_are_passed_on_as_one(tmp_path):
    ahead = (f32(0.6), f32(0.8), 0.0)
    # From the eye of the runner's avatar, which stands at (0, 0, 0).
    shots = [(ahead, (0.0, 0.0, 1.0)), ((0.0, 1.0, 0.0), (0.5, 0.5, 1.5))]
    client = av.update(BOUNDS, shots=shots)
    steps = run([f"join {OWNER}", f"sendtick {OWNER}", msg(av.AVATAR, OWNER, OWNER, client),
                 pack(av.AVATAR, OWNER, PEER, 0x8)], tmp_path)
    _, received = av.decode_avatar(*client, BOUNDS)
    assert len(received["shots"]) == 2
    expected = relay(shots=received["shots"][:1])
    assert packed(steps[3])[:2] == expected
    assert len(av.decode_avatar(*expected, BOUNDS)[1]["shots"]) == 1


def test_nothing_goes_back_to_the_owner_and_strangers_change_nothing(tmp_path):
    client = av.update(BOUNDS, absolute=True, position=(1.0, 2.0, 3.0), angles=(0.0, 0.0))
    steps = run([f"join {OWNER}", f"join {PEER}", msg(av.AVATAR, PEER, OWNER, client),
                 pack(av.AVATAR, OWNER, PEER, 0x3), pack(av.AVATAR, OWNER, OWNER, 0x3),
                 msg(av.AVATAR, OWNER, OWNER, av.weapon_action())], tmp_path)
    stranger = packed(steps[3])
    # The stranger's update was dropped: the spawn position goes out, not (1, 2, 3).
    assert av.decode_avatar(stranger[0], stranger[1], BOUNDS)[1]["position"][0] == \
        pytest.approx(0.0, abs=0.2)
    assert packed(steps[4])[:2] == (b"", 0)
    assert sent(steps[5]) == [(avatar_id(OWNER), EVERY & ~(1 << OWNER), *av.weapon_action())]


# --- message 8 ----------------------------------------------------------------------------------

def test_announcements_are_passed_on_as_the_console_made_them(tmp_path):
    owner = 3
    ids = [avatar_id(owner, f) for f in (av.AVATAR, av.PLAYER_INFO, av.LIFE_STATE,
                                         av.DAMAGE_STATE)]
    create = av.avatar_announcement(ids[0], 3, 204, ids[1], ids[2], True, ids[3],
                                     "a_commander_of_men")
    remove = av.avatar_remove(ids[0], 3, 204)
    steps = run([f"create {owner} {create[0].hex()} {create[1]}", "all 6", f"announce {owner}",
                 f"create {PEER} {remove[0].hex()} {remove[1]}",
                 f"create {owner} {remove[0].hex()} {remove[1]}"], tmp_path)
    assert sent(steps[0]) == [], "an accepted create gets no answer"
    passed_on = av.avatar_announcement(ids[0], 3, 204, ids[1], ids[2], True, ids[3],
                                       "a_commander_")
    manager = 0xFF000000 | av.AVATAR_MANAGER
    assert sent(steps[1]) == [(manager, 6, *passed_on)]
    assert sent(steps[2]) == [(manager, EVERY & ~(1 << owner), *passed_on)]
    assert sent(steps[3]) == [], "another console cannot remove it"
    assert sent(steps[4]) == [(manager, EVERY, *remove)]


# --- message 18 ---------------------------------------------------------------------------------

def test_healing_counts_a_point_on_the_third_fifth(tmp_path):
    counter = av.PointCounter()
    lines = [f"join {OWNER}"]
    expected = []
    for _ in range(3):
        lines += [f"heal {OWNER} 0.4", pack(av.DAMAGE_STATE, OWNER, PEER, 0x1)]
        counter.add(0.4)
        expected.append(av.damage_state(healing=counter.counter))
    steps = run(lines, tmp_path)
    assert [packed(steps[2 + 2 * i])[:2] for i in range(3)] == expected
    assert counter.counter == 1 and counter.fraction == pytest.approx(0.2, abs=1e-6)


@pytest.mark.parametrize("first, second", [(20, 20), (10, 20), (2047, 3), (30, 1000)])
def test_a_consoles_counters_change_nothing_the_server_counts(tmp_path, first, second):
    """The server's own hits did 20; counters of the console that run ahead of the server's
    (taken across the wrap as the console's deltas are) are refused claims."""
    lines = [f"join {OWNER}", f"hurt {OWNER} 20",
             msg(av.DAMAGE_STATE, OWNER, OWNER, av.damage_state(damage=first)),
             msg(av.DAMAGE_STATE, OWNER, OWNER, av.damage_state(damage=second)),
             f"counters {OWNER}", pack(av.DAMAGE_STATE, OWNER, PEER, 0x2)]
    steps = run(lines, tmp_path)
    claims = sum(1 for counter in (first, second) if av.counter_delta(counter, 20)[0] > 0)
    _, healing, damage, received, total, _, refused = steps[4][0]
    assert (int(healing), int(damage), int(total)) == (0, 20, 20)
    assert int(received) == second
    assert int(refused) == claims
    assert packed(steps[5])[:2] == av.damage_state(damage=20)


# --- messages 16 and 17 -------------------------------------------------------------------------

def test_a_team_change_is_relayed_and_reports_a_death(tmp_path):
    change = av.player_info(class_value=3, team=2, team_change=True, uniform=0x1234, looks=True)
    steps = run([f"join {OWNER}", msg(av.PLAYER_INFO, OWNER, OWNER, change)], tmp_path)
    out = sent(steps[1])
    life = [m for m in out if m[0] == avatar_id(OWNER, av.LIFE_STATE)]
    info = [m for m in out if m[0] == avatar_id(OWNER, av.PLAYER_INFO)]
    assert [(m[1], m[2], m[3]) for m in life] == [(EVERY, *av.life_death(server=True,
                                                                         respawn_wait=None))]
    assert [(m[1], m[2], m[3]) for m in info] == [(EVERY & ~(1 << OWNER), *change)]


def test_a_console_comes_back_to_life_once(tmp_path):
    words = [struct.unpack("<I", struct.pack("<f", v))[0]
             for v in (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 1, 1)]
    death = av.life_death(bullet=True)
    alive = av.life_alive(words)
    steps = run([f"join {OWNER}", msg(av.LIFE_STATE, OWNER, OWNER, death),
                 msg(av.LIFE_STATE, OWNER, OWNER, alive),
                 msg(av.LIFE_STATE, OWNER, OWNER, alive)], tmp_path)
    life = avatar_id(OWNER, av.LIFE_STATE)
    assert sent(steps[1]) == [(life, EVERY, *av.life_death(bullet=True, server=True,
                                                           respawn_wait=None))]
    assert sent(steps[2]) == [(life, EVERY, *alive)]
    assert sent(steps[3]) == []


def test_messages_cut_short_are_refused_in_python():
    data, bits = av.update(BOUNDS, absolute=True, position=(1.0, 2.0, 3.0), angles=(0.0, 0.0))
    with pytest.raises(ValueError):
        av.decode_avatar(data, bits - 3, BOUNDS)
    announce = av.avatar_announcement(avatar_id(1), 3, 0x1234, avatar_id(1, 16),
                                      avatar_id(1, 17), True, avatar_id(1, 18),
                                      "twelve_chars_and_more")
    out = av.decode_announcement(announce[0])
    assert out["name"] == b"twelve_chars" and out["team"] == 3 and out["alive"]
    s = BitStream.from_bytes(av.avatar_remove(avatar_id(1), 3, 0x1234)[0])
    assert s.read_bool() is False
