"""The generator's property databases read back word by word from the format's tables: header
places, signed entry order, string table with index 0 null, lists and the empty list, the
format-13 section, camera zones, and the damaged forms that patches and cuts make. The name
hashes the server keeps as constants are held against zlib's CRC-32."""

import pathlib
import re
import struct
import sys
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import flexprop  # noqa: E402


def u32(block, at):
    return struct.unpack_from("<I", block, at)[0]


def i32(block, at):
    return struct.unpack_from("<i", block, at)[0]


def string(block, index):
    table = u32(block, 0x54)
    assert 0 <= index < i32(block, table)
    entry = u32(block, table + 4 + 4 * index)
    if entry == 0:
        return None
    start = table + entry
    return block[start:block.index(b"\0", start)].decode()


SAMPLE = {
    "classes": [
        {"name": "Base", "properties": [{"name": "Health", "type": 3},
                                        {"name": "#80000001", "type": 3},
                                        {"name": "#00000001", "type": 3}]},
        {"name": "Kid", "parent": "Base", "properties": [
            {"name": "Group", "type": 6}, {"name": "Label", "type": 2},
            {"name": "Empty", "type": 13}, {"name": "Nothing", "type": 2}]},
    ],
    "instances": [{"name": "one", "class": "Kid", "transform": list(range(12)),
                   "values": {"Health": 7, "Group": [5, 6], "Label": "hello", "Empty": "empty",
                              "Nothing": None, "#80000001": 2.5}}],
}


def test_header_classes_and_instances_follow_the_tables():
    block = flexprop.build(SAMPLE)
    assert u32(block, 0) == 12 and i32(block, 0x44) == 2 and i32(block, 0x4C) == 1
    base = u32(block, 0x40)
    assert string(block, u32(block, base)) == "Base" and u32(block, base + 8) == 0
    n = u32(block, base + 12)
    hashes = [u32(block, base + 16 + 12 * e) for e in range(n)]
    assert hashes == sorted(hashes, key=flexprop.signed) and hashes[0] == 0x80000001
    kid = base + u32(block, base + 4)
    assert string(block, u32(block, kid + 8)) == "Base", "parent by name index"
    entries = {u32(block, kid + 16 + 12 * e): (u32(block, kid + 20 + 12 * e),
                                               u32(block, kid + 24 + 12 * e))
               for e in range(u32(block, kid + 12))}
    inst = u32(block, 0x48)
    assert string(block, u32(block, inst)) == "one" and string(block, u32(block, inst + 4)) == "Kid"
    assert list(struct.unpack_from("<12f", block, inst + 12)) == [float(v) for v in range(12)]
    values = inst + 60

    def value(name):
        return u32(block, values + entries[zlib.crc32(name.encode())][1])

    lst = value("Group")
    assert i32(block, lst) == 2 and struct.unpack_from("<2I", block, lst + 4) == (5, 6)
    assert string(block, value("Label")) == "hello"
    assert value("Empty") == 0xFFFFFFFF and value("Nothing") == 0
    assert string(block, 0) is None
    # The ancestor's values lie before the class's own, a word each.
    base_offsets = {u32(block, base + 16 + 12 * e): u32(block, base + 24 + 12 * e) for e in range(n)}
    assert struct.unpack_from("<f", block, values + base_offsets[0x80000001])[0] == 2.5
    assert max(base_offsets.values()) < min(o for _, o in entries.values())
    assert u32(block, inst + 8) >= 60 + 4 * 7


def test_format_13_carries_its_section_and_camera_zones_their_offsets():
    block = flexprop.build({"format": 13, "navigation": [{"hex": "0102", "count": 1}, {}, {}],
                            "camera_zones": [{"priority": 3, "entries": [
                                {"triangles": [[0, 1, 0]], "upper": 1}, {"lower": 0}]},
                                {"entries": []}]})
    assert u32(block, 0) == 13 and u32(block, 0x58) >= 0x70 and i32(block, 0x5C) == 1
    assert block[u32(block, 0x58):u32(block, 0x58) + 2] == b"\x01\x02" and u32(block, 0x60) == 0
    zones, count = u32(block, 0x38), i32(block, 0x3C)
    assert count == 2
    array = u32(block, zones)
    assert struct.unpack_from("<HI", block, zones + 4)[0] == 2 and u32(block, zones + 8) == 3
    assert u32(block, array + 148) == array + 160 and u32(block, array + 160 + 144) == array
    assert block[u32(block, array + 132):u32(block, array + 132) + 3] == b"\x00\x01\x00"
    assert u32(block, array + 136) == 1
    assert u32(block, zones + 16) == 0 and u32(block, zones + 20) == 0, "no entries, no array"
    blob = flexprop.navigation_blob([{"hex": "aa", "count": 4}])
    assert len(blob) >= 0x71 and u32(blob, 0x58) == 0x70 and i32(blob, 0x5C) == 4


def test_patches_land_at_their_places_and_a_cut_block_loses_its_last_nul():
    described = dict(SAMPLE, patch=[{"at": "class:Kid", "plus": 4, "u32": 3}],
                     truncate=len(flexprop.build(SAMPLE)) - 1)
    block, places = flexprop.layout(described)
    assert u32(block, places["class:Kid"] + 4) == 3
    assert block[-1:] != b"\0" and block.endswith(b"hello")
    unsorted = flexprop.build({"classes": [{"name": "C", "sort": False, "properties": [
        {"name": "#00000002", "type": 3}, {"name": "#00000001", "type": 3}]}]})
    at = u32(unsorted, 0x40)
    assert (u32(unsorted, at + 16), u32(unsorted, at + 28)) == (2, 1)


@pytest.mark.parametrize("name", ["Group", "TriggerClass", "ID", "ChildType"])
def test_server_name_constants_are_the_crc32_of_their_names(name):
    header = (ROOT / "src/object/data/world_entry.h").read_text()
    constants = {m.group(2): int(m.group(1), 16)
                 for m in re.finditer(r"= (0x[0-9A-Fa-f]+)u;\s*// \"(\w+)\"", header)}
    assert constants[name] == zlib.crc32(name.encode())
