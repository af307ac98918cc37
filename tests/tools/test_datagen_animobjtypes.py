"""The generator's animated-object types, read back from the stream bytes with struct, with
every named key checked against zlib.crc32 of its name, and the fuzz seeds kept equal to what
the generator writes."""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import animobjtypes, stream  # noqa: E402


def animobj_read_entries(data):
    """[(name, type key, [(field key, field type, bytes)])] of a rendered stream."""
    item_count = struct.unpack_from("<I", data, 20)[0]
    offset = 24 + 8 * item_count
    entries = []
    while offset < len(data):
        name, type_key, size, _, count = struct.unpack_from("<5I", data, offset)
        at = offset + 20
        fields = []
        for _ in range(count):
            key, field_type, field_size = struct.unpack_from("<3I", data, at)
            fields.append((key, field_type, data[at + 12:at + 12 + field_size]))
            at += 12 + field_size
            if field_type == 9:
                at += -at % 4
        entries.append((name, type_key, fields))
        offset += size
    return entries


def test_named_keys_are_the_crcs_of_their_names():
    named = {"HeadIndex": 0x227CAE6B, "GearIndex": 0x284A803C, "CollisionData": 0xFBF4F7C7,
             "DisableShadow": 0x7119E9B6, "VoiceType": 0x22BE35B1, "Skeleton": 0x24AECB7C,
             "Texture": 0x4DDB34EE, "BodyTexture": 0xA768FFBC, "GearTexture": 0xD6E09A2E,
             "AnimObjectType": stream.key("AnimObjectType")}
    for name, value in named.items():
        assert zlib.crc32(name.encode()) == value, name


def test_a_record_writes_each_given_field_once_with_its_type():
    record = {"id": 12, "drop_model": 3, "scale": 1.5, "words": [1, -2], "voice": -1,
              "collision": "boxes", "textures": ["GearTexture", "Texture"]}
    data = stream.render({"anim_object_types": {
        "resources": [{"name": "boxes", "boxes": "sample"}], "records": [record]}})
    entries = animobj_read_entries(data)
    assert [e[1] for e in entries] == [zlib.crc32(b"DefaultType"), zlib.crc32(b"AnimObjectType")]
    fields = {(k, t): raw for k, t, raw in entries[1][2]}
    assert entries[1][0] == 12
    assert fields[(0x286794B6, 5)] == struct.pack("<I", 3)
    assert fields[(0xBB3D059B, 8)] == struct.pack("<f", 1.5)
    assert fields[(0xDB472B60, 4)] == struct.pack("<i", -2)
    assert fields[(0xFBF4F7C7, 5)] == struct.pack("<I", zlib.crc32(b"boxes"))
    assert len(entries[1][2]) == 8
    assert animobjtypes.expected(record)["flags"] == [0, 0, 1]
    assert animobjtypes.expected(record)["soldierWords"] == [0, 0]


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds" / "resource_stream"
    for name, image in animobjtypes.fuzz_seeds().items():
        assert (seeds / name).read_bytes() == image, name
