"""The spawn messages of tools/client/spawn_messages.py: each form of a placement costs its
bits, every message reads back to its end, a fixed place is compared as a receiver decodes
it, and the case table and fuzz seeds that the server's tests read (tests/tools/spawn_cases.py)
are what the client writes today. The avatar console reads the spawn manager's messages and a
record's codes among the others."""

import importlib.util
import math
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import spawn_messages as sm  # noqa: E402
from client.bitstream import BitStream, f32  # noqa: E402

_FOUND = importlib.util.spec_from_file_location("spawn_cases",
                                                pathlib.Path(__file__).parent / "spawn_cases.py")
cases = importlib.util.module_from_spec(_FOUND)
_FOUND.loader.exec_module(cases)

BOUNDS = cases.BOUNDS
POSITION = 13 + 13 + 8


def stream_of(message):
    data, bits = message
    s = BitStream.from_bytes(data)
    s.data_end = bits
    return s, bits


def transform_bits(placement, bounds=BOUNDS):
    s = BitStream()
    sm.write_spawn_transform(s, placement, bounds)
    return s.position


@pytest.mark.parametrize("placement, bits", [
    (sm.at(1.0, 2.0, 3.0), 2),
    (cases.turned(0.5, 1.0, 2.0, 3.0), 2 + 8),
    (cases.tilted(1.0, 2.0, 3.0), 1 + 288),
], ids=["upright unrotated", "upright turned", "not upright"])
def test_each_form_of_a_placement_costs_its_bits(placement, bits):
    assert transform_bits(placement) == bits + POSITION


@pytest.mark.parametrize("h", [0.0, 1.0, -2.5, math.pi, -math.pi])
def test_a_turned_placement_reads_back_within_a_step_of_its_heading(h):
    s = BitStream()
    sm.write_spawn_transform(s, cases.turned(h, 0.0, 0.0, 0.0), BOUNDS)
    s.set_position(0)
    m = sm.read_spawn_transform(s, BOUNDS)
    step = 2 * math.pi / 255
    back = math.atan2(m[1], m[0])
    assert abs(math.remainder(back - h, 2 * math.pi)) <= step / 2 + 1e-6
    assert m[8:11] == (0.0, 0.0, 1.0) and m[4] == f32(-m[1]) and m[5] == m[0]


def test_positions_are_clamped_into_the_bounds_and_none_without_them():
    s = BitStream()
    sm.write_spawn_transform(s, sm.at(1000.0, -1000.0, 99.0), BOUNDS)
    s.set_position(0)
    assert sm.read_spawn_transform(s, BOUNDS)[12:15] == (300.0, -50.0, 40.0)
    s = BitStream()
    sm.write_spawn_transform(s, sm.at(0.5, 0.5, 0.5), None)
    assert s.position == 2 + POSITION
    s.set_position(0)
    assert sm.read_spawn_transform(s, None)[12:15] == (0.0, 0.0, 0.0)


@pytest.mark.parametrize("velocity, sent", [
    (None, False), ((0.0, 0.0, 0.0), False), ((0.001, 0.0, 0.0), True),
    ((0.0009, 0.0, 0.0), False), ((0.0006, 0.0006, 0.0006), True),
])
def test_the_velocity_goes_only_from_its_threshold_on(velocity, sent):
    data, bits = sm.spawn(47, sm.at(1, 2, 3), 10, velocity=velocity, bounds=BOUNDS)
    # id, placement, type, two bits, amount, kind, the velocity bit (and three floats).
    assert bits == 15 + 2 + POSITION + 32 + 2 + 64 + 1 + (96 if sent else 0)
    s, _ = stream_of((data, bits))
    out = sm.read_spawn(s, BOUNDS)
    assert (out["velocity"] is not None) == sent and s.position == bits


def test_a_fixed_place_is_compared_as_a_receiver_decodes_it():
    centre = sm.decoded_position((12.0, 30.0, 2.0), BOUNDS)
    step = 400.0 / 8191
    assert sm.decoded_position((centre[0] + 0.3 * step, centre[1], centre[2]), BOUNDS) == centre
    assert sm.decoded_position((centre[0] + step, centre[1], centre[2]), BOUNDS) != centre
    assert sm.decoded_position((0.25, 0.5, 0.75), None) == sm.decoded_position((0.25, 0.5, 0.75),
                                                                               sm.UNIT_BOUNDS)


@pytest.mark.parametrize("message, code", [
    (sm.pickup_request(), sm.PICKUP_REQUEST), (sm.record_message(sm.GRANTED), sm.GRANTED),
    (sm.record_message(sm.REMOVED), sm.REMOVED)])
def test_a_records_message_is_its_two_bit_code(message, code):
    s, bits = stream_of(message)
    assert bits == 2 and sm.read_record(s) == {"code": code}


def test_the_server_tests_table_and_seeds_are_the_clients():
    assert cases.TABLE.read_text() == cases.table()
    written = {p.name: p.read_bytes() for p in cases.SEEDS.iterdir()}
    assert written == dict(cases.seeds())


def test_the_console_reads_spawns_and_record_codes():
    console = ac.AvatarConsole(BOUNDS)
    spawn = sm.spawn(47, sm.at(10.0, 22.0, 0.3), 10, amount=60, kind=4, bounds=BOUNDS)
    s, bits = stream_of(spawn)
    family, body = console._body(ac.SPAWN_MANAGER_ID, s, True)
    assert family == sm.SPAWN_MANAGER and body["type"] == 10 and body["amount"] == 60
    assert s.position == bits
    for serial in (47, 146):
        s, bits = stream_of(sm.record_message(sm.GRANTED))
        assert console._body(serial, s, True) == (sm.SPAWN_RECORD, {"code": sm.GRANTED})
    # The chat's serial is no record's.
    assert ac.family_of(147) == 147
