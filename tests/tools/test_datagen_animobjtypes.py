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
from test_datagen_weapontypes import read_entries  # noqa: E402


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
    entries = read_entries(data)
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


def test_the_soldiers_boxes_hang_on_joints_of_the_soldiers_skeleton():
    from datagen import anim, hitbox

    joints = {name for name, _, _ in anim.SOLDIER_JOINTS}
    assert {box["joint"] for box in hitbox.SOLDIER_BOXES} <= joints
    # Head, neck, both arms and legs in three parts, the chest and the hips: a zone of each
    # family a bullet can strike.
    hashes = {zlib.crc32(box["joint"].encode()) for box in hitbox.SOLDIER_BOXES}
    assert {0xBFED3C6A, 0x380F1CA5, 0x7403062E, 0xD2C78F4D, 0x66090953, 0x8E0C3B4D,
            0x28C8B22E, 0x9C063430, 0xDE46B4D6, 0x6B47B0D4, 0xCC09A047, 0x6B301E8B,
            0x91488DB7, 0x36069D24, 0x913F23E8, 0x8EDA8DE5} <= hashes
    # The drop model leaves from the helmet joint, which the skeleton has.
    assert zlib.crc32(b"JO_helmet") == 0x43FD9B2D and "JO_helmet" in joints
    block = animobjtypes.resource_bytes({"name": "x", "boxes": "soldier"})
    assert block[2] == len(hitbox.SOLDIER_BOXES)


def test_level_182_streams_a_body_record_with_hit_boxes_for_each_uniform_of_its_theatre():
    from datagen import sample_data_set

    entries = read_entries(stream.render(sample_data_set.level_stream("2_182")))
    named_at = {name: i for i, (name, type_key, _) in enumerate(entries)
                if type_key == zlib.crc32(b"DefaultType")}
    types = {zlib.crc32(b"AnimObjectType"): 0, zlib.crc32(b"LightAnimObjectType"): 0}
    records = {}
    for i, (name, type_key, fields) in enumerate(entries):
        if type_key in types:
            types[type_key] += 1
            records[name] = (i, {key: raw for key, _, raw in fields})
    uniforms = sample_data_set.THEATRE_1_UNIFORMS
    # Beside the uniforms: the spawner soldier's own record, with the hands of its skeleton.
    soldier = records.pop(sample_data_set.SOLDIER_RECORD)
    soldier_skeleton = struct.unpack("<I", soldier[1][0x24AECB7C])[0]
    assert soldier_skeleton == zlib.crc32(b"ArmedSoldierSkeleton")
    assert named_at[soldier_skeleton] < soldier[0]
    assert sorted(records) == sorted(uniforms) and len(set(uniforms)) == 12
    assert 0x50B61AB4 in records  # a player's body record before his uniform is known
    assert sorted(types.values()) == [6, 7]
    for name, (at, fields) in records.items():
        collision = struct.unpack("<I", fields[0xFBF4F7C7])[0]
        skeleton = struct.unpack("<I", fields[0x24AECB7C])[0]
        assert collision == zlib.crc32(b"SoldierHitBoxes") and skeleton == zlib.crc32(
            b"SoldierSkeleton")
        # Both resources stream before the records that name them.
        assert named_at[collision] < at and named_at[skeleton] < at
        assert struct.unpack("<I", fields[0x286794B6])[0] == 501  # the helmet, a thrown type
