"""The objectives' messages of tools/client/objectives.py: each family's codes read back as
written, the quantisations the consoles apply, the families' id ranges, and that the table and
seeds of tests/tools/objective_cases.py are those in the tree."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tests" / "tools"))

import objective_cases  # noqa: E402
from client import objectives as ob  # noqa: E402
from client.bitstream import BitStream  # noqa: E402


def read(family, message):
    data, bits = message
    s = BitStream.from_bytes(data)
    body = ob.read_objective(family, s)
    assert s.position == bits, (family, s.position, bits)
    return body


def test_every_family_reads_back_what_it_wrote():
    a = (0 << 24) | 19
    cases = [
        (ob.BOMB, ob.bomb_player_code(ob.DROPPED, a), {"code": 1, "player": a}),
        (ob.BOMB, ob.bomb_transition(7, ob.DEFUSING, ob.INTERRUPTED, arm_level=2.5, actor=a),
         {"code": 3, "serial": 7, "state": 3, "reason": 1, "arm_level": 2.5, "fuse": None,
          "actor": a}),
        (ob.BOMB, ob.bomb_fuse(239.75), {"code": 4, "fuse": 239.75}),
        (ob.MARKED, ob.marked(0, a), {"code": 0, "player": a}),
        (ob.MARKED, ob.marked(3), {"code": 3, "player": None}),
        (ob.CTF, ob.ctf(ob.RETURNING, 2, value=True), {"code": 3, "team": 2, "value": True}),
        (ob.CTF, ob.ctf(ob.CAPTURED, 1, a), {"code": 0, "team": 1, "player": a}),
        (ob.ZONE, ob.zone(ob.COUNTDOWN, team=2), {"code": 0, "team": 2}),
        (ob.ZONE, ob.zone(ob.ZONE_TAKEN, player_id=a), {"code": 2, "player": a}),
        (ob.POINT, ob.point(ob.OCCUPANCY, 0, a), {"code": 1, "entered": False, "player": a}),
        (ob.HILL, ob.hill_capture(2), {"kind": "capture", "team": 2}),
        (ob.HILL, ob.hill_occupancy(True, a, 30.5),
         {"kind": "occupancy", "entered": True, "player": a, "counter": 30.5}),
        (ob.BAZOOKA, ob.use_trigger(ob.USED_BY, a), {"code": 2, "player": a}),
        (ob.OBJECTIVE_MODE, ob.objective_mode(ob.TIME_CHANGE, False, 15, sign=False),
         {"code": 4, "allied": False, "add": False, "amount": 15}),
    ]
    for family, message, want in cases:
        assert read(family, message) == want, (family, want)


def test_the_quantised_fields():
    # A capture point's 0.5 goes as 47 of 63 and reads as 0.4921.
    data, bits = ob.point(ob.VALUE, 0.5)
    assert bits == 8 and data[0] >> 2 == 47
    assert abs(read(ob.POINT, (data, bits))["value"] - 0.4921) < 1e-4
    # A time reads as the decoded value + 0.5 with the fraction dropped.
    for seconds in (0.0, 9.0, 27.0, 998.0):
        body = read(ob.OBJECTIVE_MODE, ob.objective_mode(ob.TIME, True, seconds))
        assert body["seconds"] == seconds, body


def test_a_broken_range_is_a_read_error():
    s = BitStream.from_bytes(b"\x83\x01")  # bomb code 3, serial 0, state 6
    assert ob.read_objective(ob.BOMB, s) is None


def test_the_families_ranges():
    assert ob.family_of_serial(29) == ob.HILL and ob.family_of_serial(30) == ob.MARKED
    assert ob.family_of_serial(42) == ob.BOMB and ob.family_of_serial(45) == ob.POINT
    assert ob.family_of_serial(253) == ob.REACTIVATING and ob.family_of_serial(511) == ob.BAZOOKA
    assert ob.family_of_serial(47) is None
    assert ob.objective_id(ob.BOMB, 1) == (255 << 24) | 34


def test_the_table_and_seeds_are_current():
    assert objective_cases.TABLE.read_text() == objective_cases.table()
    for name, data in objective_cases.seeds():
        assert (objective_cases.SEEDS / name).read_bytes() == data, name
