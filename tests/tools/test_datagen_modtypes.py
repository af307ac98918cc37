"""The generator's tunable modifier records, read back from the stream bytes, and its apply
model held against the cases of tests/object/mod_type_table_test.cpp."""

import math
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import modtypes, stream  # noqa: E402
from test_datagen_weapontypes import read_entries  # noqa: E402

# (mode, value, x, width, expected), as the C++ table has them.
MOD_APPLY_CASES = [
    ("add", 2.9, 10, 32, 12),
    ("multiply", 1.5, 7, 32, 10),
    ("add", 1.0, -1, 16, 0),
    ("replace", -2.7, 5, 32, -2),
    ("replace", math.nan, 5, 32, 0),
    ("replace", 1e10, 5, 32, 2147483647),
    ("replace", -1e10, 5, 32, -2147483648),
    ("replace", 1e10, 5, 16, -1),
    ("multiply", 3.0, 30000, 16, 24464),
    ("add", 1.0, 2147483647, 32, -2147483648),
    ("multiply", -1.5, 1000, 16, -1500),
    ("multiply", math.inf, 2, 32, 2147483647),
    ("multiply", math.nan, 2, 16, 0),
    ("add", -0.9, 3, 16, 3),
]


def test_names_hash_to_their_keys():
    names = {"Value": modtypes.VALUE_KEY, "Mode": modtypes.MODE_KEY, "add": 0xFD1A73E7,
             "replace": 0x0C9D2445, "multiply": 0x11B6214B, "NumberModType": 0xFF412FB9,
             "BooleanModType": 0x5C34059C}
    for name, value in names.items():
        assert zlib.crc32(name.encode()) == value, name


def test_the_model_agrees_with_every_case():
    for mode, value, x, width, expected in MOD_APPLY_CASES:
        assert modtypes.apply(mode, value, x, width) == expected, (mode, value, x, width)
    assert modtypes.apply("add", 0.5, 1.25, "float") == 1.75


def test_the_mode_comes_before_or_after_the_value():
    entries = read_entries(stream.render({"mod_types": [
        {"name": "a", "kind": "boolean", "value": 1, "mode": "add", "mode_first": True},
        {"name": "b", "kind": "number", "value": 2.5, "mode": "add"}]}))
    assert [(e[0], e[1]) for e in entries] == [(zlib.crc32(b"a"), 0x5C34059C),
                                               (zlib.crc32(b"b"), 0xFF412FB9)]
    assert [f[0] for f in entries[0][2]] == [modtypes.MODE_KEY, modtypes.VALUE_KEY]
    assert entries[1][2] == [(modtypes.VALUE_KEY, 8, struct.pack("<f", 2.5)),
                             (modtypes.MODE_KEY, 2, b"add\0")]
