"""The generator's static object type entries, read back here with struct and zlib rather than
with the generator's own code."""

import pathlib
import struct
import sys
import zlib

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from datagen import statictypes, stream  # noqa: E402
from test_datagen import read_stream  # noqa: E402


def static_key(text):
    return zlib.crc32(text.encode())


def test_records_become_entries_named_by_model_with_the_table_keys():
    data = stream.render({"static_types": {"records": [
        {"model": -2, "thrown": True, "flags": 1, "meshes": ["a", "b"], "kind": "Helmet",
         "a": 0.5, "lifetime": -7, "collision": [4, 5]},
        {"model": 12, "category": "Grenade", "motion": "spin", "multiplayer_collision": 3},
    ]}})
    _, items, entries = read_stream(data)
    assert items == [(static_key("StaticObjectType"), 2)]
    assert [(e[0], e[1]) for e in entries] == [(0xFFFFFFFE, 0x9C43602F), (12, 0x9C43602F)]

    fields = {}
    for field_key, field_type, payload, _ in entries[0][2]:
        fields.setdefault(field_key, []).append((field_type, payload))
    assert fields[static_key("Mesh")] == [(5, struct.pack("<I", static_key("a"))),
                                          (5, struct.pack("<I", static_key("b")))]
    assert fields[0x95FF1BB2] == [(5, struct.pack("<I", 5))]  # flags 1 with the thrown bit
    assert fields[0x078DDDDA] == [(5, struct.pack("<I", static_key("Helmet")))]
    assert fields[0x879FB252] == [(8, struct.pack("<f", 0.5))]
    assert fields[0xCC67BE18] == [(4, struct.pack("<i", -7))]
    assert fields[0xE1EC2CC8] == [(5, struct.pack("<I", 4))]
    assert fields[0x24FEC0D9] == [(5, struct.pack("<I", 5))]

    second = {f[0]: f[2] for f in entries[1][2]}
    assert second[0xD21E3D30] == struct.pack("<I", static_key("Grenade"))
    assert second[static_key("Motion")] == struct.pack("<I", static_key("spin"))
    assert second[0xB92CD2C7] == struct.pack("<I", 3)


def test_categories_and_summary():
    assert [statictypes.category(v) for v in ("Weapon", "Grenade", "Revive", "#f4a6b7d5", "x")] \
        == [4, 10, 11, 6, 0]
    assert statictypes.summary([{"model": 1, "thrown": True}, {"model": 2, "flags": 4},
                                {"model": 3, "flags": 3}]) == (3, 2)
