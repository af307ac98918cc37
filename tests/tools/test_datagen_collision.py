"""The generator's collision entries and the kit's XML shape form, read back here with
struct, zlib and ElementTree rather than with the generator's own code."""

import pathlib
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from datagen import collision, stream, xmlgen  # noqa: E402
from test_datagen import read_stream  # noqa: E402


def key(text):
    return zlib.crc32(text.encode())


def test_records_become_entries_in_order_with_the_table_keys_and_stored_values():
    data = stream.render({"collision": {"records": [
        {"type": "definition", "name": "crate", "boxes": 2, "hulls": 0},
        {"type": "box", "name": "lid", "definition": "crate", "tag": -3, "material": "Flesh",
         "rotation": [0.1, 0.2, 0.3, 0.9], "width": 4, "length": 6},
        {"type": "hull", "name": "roof", "definition": "#000000aa", "vertex_count": 1,
         "vertices": [[1, 2, 3]], "planes": [[0, 0, 1, 5]],
         "fields": [{"key": "#12345678", "type": 5, "u32": [7]}]},
    ]}})
    words, items, entries = read_stream(data)
    assert items == [(key("CustomCollisionType"), 1), (key("BoxCollisionType"), 1),
                     (key("ConvexHullCollisionType"), 1)]
    assert [(e[0], e[1]) for e in entries] == [
        (key("crate"), 0xDD81502B), (key("lid"), 0x5F48A6CE), (key("roof"), 0x85DB81D2)]

    definition = entries[0][2]
    assert [(f[0], f[1], f[2]) for f in definition] == [
        (0x8A72039F, 5, struct.pack("<I", 2)), (0x8CF32744, 5, struct.pack("<I", 0))]

    box = {f[0]: (f[1], f[2]) for f in entries[1][2]}
    assert [f[0] for f in entries[1][2]] == [0x11F75418, 0x0389B783, 0x6D08866D, 0x297C98F1,
                                             0x8C1A452F, 0x017D9EB2]
    assert box[0x11F75418] == (5, struct.pack("<I", key("crate")))
    assert box[0x0389B783] == (4, struct.pack("<i", -3))
    assert box[0x6D08866D] == (5, struct.pack("<I", key("Flesh")))
    # Stored as the data has them: the reader negates w.
    assert box[0x297C98F1] == (8, struct.pack("<4f", 0.1, 0.2, 0.3, 0.9))
    assert box[0x8C1A452F] == (8, struct.pack("<f", 4.0))

    hull = [(f[0], f[1], f[2]) for f in entries[2][2]]
    assert hull == [(0x11F75418, 5, struct.pack("<I", 0xAA)),
                    (0x2A8562FA, 5, struct.pack("<I", 1)),
                    (0xE9F17935, 8, struct.pack("<3f", 1, 2, 3)),
                    (0xC1B32D80, 8, struct.pack("<4f", 0, 0, 1, 5)),
                    (0x12345678, 5, struct.pack("<I", 7))]


@pytest.mark.parametrize("record", [
    {"type": "sphere", "name": "s", "width": 1},
    {"type": "definition", "name": "d", "tag": 1},
    {"type": "box", "name": "b", "vertices": [[0, 0, 0]]},
    {"type": "cone", "name": "c"},
])
def test_a_field_that_the_type_does_not_have_is_refused(record):
    with pytest.raises(ValueError):
        collision.entry(record)


def test_the_xml_shape_form_names_its_elements_by_the_vocabulary_hashes():
    text = xmlgen.render(collision.havok_xml([
        {"kind": "sphere", "radius": 0.5, "translation": [1, 2, 3], "name": "ball"},
        {"kind": "box", "sizes": [1, 2, 3], "rotation": [0, 0, 0.6, 0.8]},
    ]))
    root = ElementTree.fromstring(text)

    def upper(element):
        return zlib.crc32(element.tag.upper().encode())

    assert upper(root) == 0x73D7421D
    shapes = list(root[0])
    assert [upper(s) for s in shapes] == [0xA501A101, 0x9E0E0AB0]
    sphere = {upper(child): child.attrib for child in shapes[0]}
    scalar = next(iter(sphere[0xCB84A9DC]))
    assert float(sphere[0xCB84A9DC][scalar]) == 0.5
    translation = sorted(float(v) for v in sphere[0xEB968FDD].values())
    assert translation == [1.0, 2.0, 3.0]
    sizes = [float(next(iter(c.attrib.values()))) for c in shapes[1]
             if upper(c) in (0x7B4E879F, 0x05B52289, 0xF1855934)]
    assert sizes == [1.0, 2.0, 3.0]
