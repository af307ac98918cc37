"""The generator's player weapon and arms types, read back from the stream bytes with struct:
every name the data files use hashes (zlib.crc32) to the key the type reads, and every key of
an every-key record is written once with its type and value."""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import playerweapontypes, stream  # noqa: E402
from test_datagen_weapontypes import read_entries  # noqa: E402

# The field names of the weapon type, with the keys its reader takes them by.
PLAYER_WEAPON_NAMED_KEYS = {
    "FOV": 0x7EBF8F6B, "AmmoCount": 0xF5F7BA51, "AimType": 0x3CE16BD6,
    "ShellMesh": 0x34BBAE48, "ClipMesh": 0x3816C8DF, "MuzzleLight": 0x46F0535D,
    "MuzzleFlashMesh": 0xEFDCEEFD, "MuzzleParticle": 0x458C50D3,
    "MuzzleFlashScale": 0xAD4CEC30, "PickupSound": 0x9CBBAB2E, "ScopeFOVMin": 0xCDBCFDA8,
    "ScopeFOVMax": 0xF1B1C2F1, "RotationSpeed": 0x6994247E, "Skeleton": 0x24AECB7C,
    "MoveSpeedModifier": 0xAD47A993, "WeaponClipSize": 0x32A20F02, "FireRate": 0xDD5C06D9,
    "MuzzleSpeed": 0x22CCF15C, "ProjectileBullet": 0x40CFD4C1, "WeaponClass": 0x4F2C21A8,
    "AccuracyKick": 0xBF7475F1, "CameraKick": 0x3264CA0A, "SoundID": 0x83EC6C6D,
    "SoundLoop": 0x6428F6ED, "MeleeDamage": 0x1DE165E4, "Texture": 0x4DDB34EE,
    "StaticMesh": 0x89F08A82, "PlayerWeaponType": 0x7638FD53, "PlayerArmsType": 0x248A1B68,
}


def test_every_named_key_is_the_crc_of_its_name():
    for name, value in PLAYER_WEAPON_NAMED_KEYS.items():
        assert zlib.crc32(name.encode()) == value, name
        assert stream.key(name) == value, name


def test_every_key_record_writes_each_key_once():
    record = playerweapontypes.every_key_weapon(10)
    entries = read_entries(stream.render({"player_weapon_types": {
        "weapons": [record], "arms": [{"id": 11, "name": "arms", "animation_set": 3}]}}))
    assert [(e[0], e[1]) for e in entries] == [(10, 0x7638FD53), (11, 0x248A1B68)]
    weapon = entries[0][2]
    keys = [key for key, _, _ in weapon]
    table_keys = [stream.key(k) for _, k, _, _ in playerweapontypes.WEAPON_FIELDS]
    assert len(set(table_keys)) == len(table_keys)
    for table_key in table_keys + playerweapontypes.EJECT_RANGE_KEYS:
        assert keys.count(table_key) == 1, hex(table_key)
    assert keys.count(0x458C50D3) == 3
    assert (0x62BC23E7, 4, struct.pack("<5i", -1, 2, -3, 4, 5)) in weapon
    assert (0x795A6533, 2, b"rifle\0") in weapon
    assert (0x40CFD4C1, 5, struct.pack("<I", 0x1001)) in weapon
    arms = {key: raw for key, _, raw in entries[1][2]}
    assert arms == {0x795A6533: b"arms\0", 0xB752F473: struct.pack("<I", 3)}
