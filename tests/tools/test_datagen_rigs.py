"""The generator's runtime rigs: the committed seeds are what rigs.py writes, the stream holds
the six types with the counts of the records, and the fields read back with struct as the
field table lays them out (Rotation as four floats, Neighbor as an id and a side)."""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import crc, rigs  # noqa: E402


def test_committed_seeds_are_the_generated_ones():
    for target, files in {**rigs.seeds(), **rigs.anim_seeds()}.items():
        for name, data in files.items():
            assert (ROOT / "tests" / "fuzz" / "seeds" / target / name).read_bytes() == data, (target, name)


def _entries(data):
    count = struct.unpack_from("<I", data, 20)[0]
    summary = dict(struct.unpack_from("<2I", data, 24 + 8 * i) for i in range(count))
    at = 24 + 8 * count
    entries = []
    while at + 20 <= len(data):
        name, type_key, size, _, field_count = struct.unpack_from("<5I", data, at)
        fields, f = {}, at + 20
        for _ in range(field_count):
            key, _, length = struct.unpack_from("<3I", data, f)
            fields.setdefault(key, []).append(data[f + 12:f + 12 + length])
            f += 12 + length
        entries.append((name, type_key, fields))
        at += size
    return summary, entries


def test_stream_holds_the_six_types_and_their_fields():
    summary, entries = _entries(rigs.stream_bytes())
    keys = {kind: zlib.crc32(name.encode()) for kind, name in rigs.TYPES.items()}
    assert summary == {keys["definition"]: 2, keys["entry"]: 4, keys["exit"]: 3, keys["collection"]: 2,
                       keys["template"]: 2, keys["instance"]: 3}
    assert len(entries) == 16
    wall_b = next(e for e in entries if e[0] == crc.crc32("RigWallB"))
    assert wall_b[1] == keys["instance"]
    neighbours = [struct.unpack("<2I", v) for v in wall_b[2][rigs.F_NEIGHBOR]]
    assert neighbours == [(crc.crc32("RigWallA"), crc.crc32("Left")), (crc.crc32("RigWallC"), crc.crc32("Right")),
                          (crc.crc32("RigWallA"), crc.crc32("Up"))]
    assert len(wall_b[2][rigs.F_ROTATION][0]) == 16
    static = next(e for e in entries if e[0] == rigs.STATIC_RIGS)
    assert struct.unpack("<I", static[2][rigs.F_RIG_COUNT][0]) == (3,)


def test_level_table_holds_the_rig_clips():
    data = rigs.level_table()
    count = struct.unpack_from("<H", data, 8)[0]
    hashes = {struct.unpack_from("<I", data, 12 + 8 * i)[0] for i in range(count)}
    assert {crc.crc32(name) for name in rigs.CLIPS} <= hashes
    assert count == 28 + len(rigs.CLIPS)
