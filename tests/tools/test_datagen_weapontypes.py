"""The generator's weapon and projectile types, read back from the stream bytes with struct,
with every key checked against zlib.crc32 of its name where the name is known, and the fuzz
seeds kept equal to what the generator writes."""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import stream, weapontypes  # noqa: E402
from test_datagen import read_stream  # noqa: E402


def read_entries(data):
    """[(name, type key, [(field key, field type, bytes)])] of a rendered stream."""
    _words, _items, entries = read_stream(data)
    return [(name, type_key, [(key, kind, value) for key, kind, value, _at in fields])
            for name, type_key, fields in entries]


def test_type_and_named_keys_are_the_crcs_of_their_names():
    for name in weapontypes.TYPE_NAMES.values():
        assert stream.key(name) == zlib.crc32(name.encode())
    named = {"Mesh": 0x415D9568, "MuzzleFlashScale": 0xAD4CEC30, "MuzzleParticle": 0x458C50D3,
             "MuzzleFlashMesh": 0xEFDCEEFD, "DroppedPlayerWeapon": 0x208CA311,
             "DroppedMPPlayerWeapon": 0x6B7D1FEB, "AuthoredTransitionState": 0x94822AFE}
    for name, value in named.items():
        assert zlib.crc32(name.encode()) == value, name


def test_every_field_is_written_with_its_key_type_and_value():
    description = weapontypes._every_key_description()
    entries = read_entries(stream.render({"weapon_types": description}))
    assert [(e[0], e[1]) for e in entries] == [
        (1, zlib.crc32(b"ProjectileBulletType")), (2, zlib.crc32(b"ThrownBulletType")),
        (3, zlib.crc32(b"EnemyWeaponType")), (4, zlib.crc32(b"WeaponModifierType"))]
    bullet = {key: (kind, raw) for key, kind, raw in entries[0][2]}
    # The lifetime is written in seconds, as a float.
    assert bullet[0xC49152DE] == (8, struct.pack("<f", 0.5))
    assert len(bullet) == len(weapontypes.BULLET_FIELDS)
    thrown = {key for key, _, _ in entries[1][2]}
    assert {k for _, k in weapontypes.THROWN_FLAGS} <= thrown
    enemy = entries[2][2]
    particles = [raw for key, _, raw in enemy if key == weapontypes.MUZZLE_PARTICLE_KEY]
    assert particles == [struct.pack("<I", zlib.crc32(b"SPARK_A")),
                         struct.pack("<I", zlib.crc32(b"SPARK_B"))]
    assert (0x40CFD4C1, 5, struct.pack("<I", 1)) in enemy
    modifier = entries[3][2]
    operations = [f for f in modifier if f[0] in weapontypes.DEFINITION_KEYS.values()]
    assert len(operations) == 12
    assert (weapontypes.MODIFIER_LIST_A, 5, struct.pack("<3I", 1, 2, 3)) in modifier


def test_fuzz_seeds_match_the_generator():
    seeds = ROOT / "tests" / "fuzz" / "seeds" / "weapon_types"
    expected = weapontypes.fuzz_seeds()
    assert sorted(p.name for p in seeds.iterdir()) == sorted(expected)
    for name, image in expected.items():
        assert (seeds / name).read_bytes() == image, name
