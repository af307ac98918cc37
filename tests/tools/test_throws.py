"""The thrown projectiles of tools/client/throws.py: a launch costs its 161 bits and reads back
to what it carries (a zero velocity as the quantised zero angles, a speed past 10 as 10); a
bullet's messages are their code and fields; the case table and fuzz seeds that the server's
tests read (tests/tools/throw_cases.py) are what the client writes today; the avatar console
reads launches and bullet messages among the others."""

import importlib.util
import math
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import throws as th  # noqa: E402
from client.bitstream import BitStream, f32  # noqa: E402

_FOUND = importlib.util.spec_from_file_location("throw_cases",
                                                pathlib.Path(__file__).parent / "throw_cases.py")
cases = importlib.util.module_from_spec(_FOUND)
_FOUND.loader.exec_module(cases)

BOUNDS = cases.BOUNDS
LAUNCH_BITS = 15 + 32 + 32 + 34 + 8 + 9 + 16 + 15


def stream_of(message):
    data, bits = message
    s = BitStream.from_bytes(data)
    s.data_end = bits
    return s, bits


@pytest.mark.parametrize("velocity, speed, d", [
    ((0.0, 0.3, 0.0), f32(0.3), (0.0, 1.0, 0.0)),
    ((0.0, 0.0, 0.0), 0.0, (0.0, 1.0, 0.0)),
    ((20.0, 0.0, 0.0), 10.0, (1.0, 0.0, 0.0)),
    ((0.0, 0.0, -0.5), f32(0.5), (0.0, 0.0, 1.0)),
])
def test_a_launch_reads_back_to_its_speed_and_direction(velocity, speed, d):
    s, bits = stream_of(th.launch(th.bullet_id(1, 148), 0x701, (1.0, 2.0, 3.0), velocity,
                                  (1 << 24) | 19, BOUNDS))
    out = th.read_launch(s, BOUNDS)
    assert bits == LAUNCH_BITS and s.position == bits and not s.read_error
    assert out["projectile"] == th.bullet_id(1, 148) and out["shooter"] == (1 << 24) | 19
    assert abs(out["speed"] - speed) <= 10.0 / 65535
    # Straight down has pitch +pi/2: d.z = -sin(pitch); compare up to the angles' quanta.
    want = (d[0], d[1], -d[2]) if velocity[2] < 0 else d
    assert all(abs(a - b) < 0.02 for a, b in zip(out["direction"], want)), out
    assert all(abs(p - q) <= step for p, q, step in
               zip(out["position"], (1.0, 2.0, 3.0), (200 / 8191, 200 / 8191, 5 / 255)))


def test_a_velocity_past_one_in_z_gives_no_nan():
    pitch, yaw, speed = th.angles((0.0, 0.0, f32(-1.0000001)))
    assert not math.isnan(pitch) and pitch == pytest.approx(math.pi / 2, abs=1e-6)


@pytest.mark.parametrize("message, code, fields", [
    (th.detonation((10.0, 20.0, 0.5), BOUNDS), th.DETONATION, 34),
    (th.state_report(cases.IDENTITY + (1.0, 2.0, 3.0, 1.0), (0.1, 0.2, 0.3)), th.STATE_REPORT,
     16 * 32 + 96),
    (th.redirect(cases.IDENTITY + (1.0, 2.0, 3.0, 1.0), (0.1, 0.2, 0.3)), th.REDIRECT,
     16 * 32 + 96),
    (th.nothing(), th.NOTHING, 0),
])
def test_a_bullets_message_is_its_code_and_fields(message, code, fields):
    s, bits = stream_of(message)
    out = th.read_bullet(s, BOUNDS)
    assert bits == 2 + fields and s.position == bits and out["code"] == code


def test_the_server_tests_table_and_seeds_are_the_clients():
    assert cases.TABLE.read_text() == cases.table()
    written = {p.name: p.read_bytes() for p in cases.SEEDS.iterdir()}
    assert written == dict(cases.seeds())


def test_the_console_reads_launches_and_bullet_messages():
    console = ac.AvatarConsole(BOUNDS)
    s, bits = stream_of(th.launch(th.bullet_id(1, 148), 0x701, (1, 2, 3), (0.1, 0, 0),
                                  (1 << 24) | 19, BOUNDS))
    family, body = console._body(ac.WEAPON_FIRE_ID, s, True)
    assert family == th.WEAPON_FIRE and body["type"] == 0x701 and s.position == bits
    for serial in (148, 243):
        s, bits = stream_of(th.detonation((1, 2, 3), BOUNDS))
        family, body = console._body(th.bullet_id(2, serial), s, True)
        assert family == th.THROWN_BULLET and body["code"] == th.DETONATION
    assert ac.family_of(244) == 244 and ac.family_of(147) == 147
