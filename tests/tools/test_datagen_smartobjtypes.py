"""The generator's smart-object entries, read back here with struct and zlib rather than with
the generator's own code: the six types in their order (types last), a list field once per
value, texts with their terminator, and the summary the server prints."""

import pathlib
import struct
import sys
import zlib

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from datagen import smartobjtypes, stream  # noqa: E402
from test_datagen import read_stream  # noqa: E402


def key(text):
    return zlib.crc32(text.encode())


def test_the_six_types_are_written_in_order_with_their_fields():
    data = stream.render({"smart_objects": {
        "types": [{"name": "crate", "hit_points": 80, "minimum_hits": "Min",
                   "states": ["s", "t"], "thresholds": ["h"]}],
        "thresholds": [{"name": "h", "percentage": 50, "event": "Half"}],
        "states": [{"name": "s", "flags": ["physics", "initial"], "density": "Wood",
                    "categories": ["Player", "SmartObjects"], "transitions": ["x"]},
                   {"name": "t"}],
        "transitions": [{"name": "x", "target": "t", "event": "Go", "actions": ["A 1", "B"]}],
        "custom": [{"name": "c"}]}})
    _, items, entries = read_stream(data)
    names = ["SOBHitPointThresholdType", "SOBStateType", "SOBStateTransitionType",
             "SOBCustomPropertyType", "SmartObjectType"]
    assert [e[1] for e in entries] == [key(n) for n in
                                       ["SOBHitPointThresholdType", "SOBStateType",
                                        "SOBStateType", "SOBStateTransitionType",
                                        "SOBCustomPropertyType", "SmartObjectType"]]
    assert sorted(items) == sorted([(key(n), 2 if n == "SOBStateType" else 1) for n in names])

    def fields(entry):
        out = {}
        for field_key, field_type, payload, _ in entry[2]:
            out.setdefault(field_key, []).append((field_type, payload))
        return out

    crate = fields(entries[-1])
    assert entries[-1][0] == key("crate")
    assert crate[0x40495730] == [(5, struct.pack("<I", 80))]
    assert crate[0x60E146C3] == [(2, b"Min\0")]
    # One field per listed id, in order.
    assert crate[0xA393D2FB] == [(4, struct.pack("<I", key("s"))), (4, struct.pack("<I", key("t")))]
    state = fields(entries[1])
    assert state[0x5BCD23BE] == [(5, struct.pack("<I", 1))]
    assert state[0xB4D386AD] == [(5, struct.pack("<I", 1))]
    assert state[0xC0A86AFA] == [(2, b"Wood\0")]
    assert state[0xF29CEA7B] == [(5, struct.pack("<2I", key("Player"), 0x83D1A4CA))]
    transition = fields(entries[3])
    assert transition[0x47CC8C92] == [(2, b"A 1\0"), (2, b"B\0")]
    assert transition[0xA8AFE3CB] == [(2, b"t\0")]


def test_the_summary_and_the_layer_are_the_servers():
    assert smartobjtypes.summary({}) == (0, 0, 0, 0)
    description = {"types": [{"name": "a", "states": ["s", "gone"], "thresholds": ["none"]}],
                   "states": [{"name": "s", "transitions": ["x", "y"], "lods": ["l"]}],
                   "transitions": [{"name": "x", "target": "s"}, {"name": "y", "target": "q"}]}
    # gone, none, l, y's target: four names no record has.
    assert smartobjtypes.summary(description) == (1, 1, 2, 4)
    assert smartobjtypes.layer(["Player"]) == 16
    assert smartobjtypes.layer([]) == 255
    assert smartobjtypes.layer(["Player", "#3a5d68a8", "#3fd71a0d", "#9f418371",
                                "#4d163001"]) == 0
