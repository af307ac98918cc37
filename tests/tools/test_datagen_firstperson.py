"""The generator's first-person data, read back with struct and zlib from the stored layouts:
the skeletons carry joints of the hashes the masks, muzzles and ejection point name, each bank
entry plays its own clip of the length asked, and the stream lists the resources before the
banks."""

import pathlib
import struct
import sys
import zlib

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import firstperson, stream  # noqa: E402


def skeleton_joints(data):
    """[(name, hash, parent)] of a skeleton block."""
    n = struct.unpack_from("<H", data, 8)[0]
    joints = []
    for j in range(n):
        record = struct.unpack_from("<I", data, 12 + 4 * j)[0]
        offset, length, h, parent = struct.unpack_from("<IIIi", data, record + 64)
        joints.append((data[offset:offset + length].decode(), h, parent))
    return joints


@pytest.mark.parametrize("preset, spine, part_a, muzzles", [
    ("weapon", 7, 19, {firstperson.MUZZLE_A, firstperson.MUZZLE_B}),
    ("small", 2, 10, {firstperson.MUZZLE_B}),
    ("bare", 1, 0, set()),
])
def test_the_skeletons_hold_the_joints_of_their_hashes(preset, spine, part_a, muzzles):
    joints = skeleton_joints(firstperson.skeleton_block(preset))
    hashes = [h for _, h, _ in joints]
    for name, h, parent in joints:
        assert h == zlib.crc32(name.encode())
        assert -1 <= parent < len(joints)
    spine_hashes = {zlib.crc32(b"character_root"), zlib.crc32(b"JO_pelvis"), zlib.crc32(b"JO_lumbar1"),
                    0xDE46B4D6, 0x380F1CA5, 0xBFED3C6A, 0x9535D2CA}
    assert sum(h in spine_hashes for h in hashes) == spine
    assert sum(h in firstperson.PART_A_HASHES for h in hashes) == part_a
    assert {h for h in hashes if h in (firstperson.MUZZLE_A, firstperson.MUZZLE_B)} == muzzles
    assert (firstperson.EJECT_POINT in hashes) == (preset != "bare")
    assert joints[0][0] == "character_root" and joints[0][2] == -1


def test_each_bank_entry_plays_its_own_clip_of_its_length():
    banks = {"Gun": {"Fire": 0.5, "Idle": {"seconds": 1.0, "loop": True}}}
    table = firstperson.table(banks)
    count = struct.unpack_from("<H", table, 8)[0]
    clips = {struct.unpack_from("<I", table, 12 + 8 * i)[0]: struct.unpack_from("<I", table, 16 + 8 * i)[0]
             for i in range(count)}
    for entry, seconds in (("Fire", 0.5), ("Idle", 1.0)):
        at = clips[zlib.crc32(f"Gun_{entry}".encode())]
        assert abs(struct.unpack_from("<f", table, at + 8)[0] - seconds) < 1e-6
    bank = firstperson.bank("Gun", banks["Gun"])
    assert bank[8:12] == b"ASOb"
    entries = struct.unpack_from("<I", bank, 40)[0]
    plays = {}
    for i in range(entries):
        entry = struct.unpack_from("<I", bank, 48 + 4 * i)[0]
        operation, offset, length = struct.unpack_from("<III", bank, entry + 4)
        fewest, most, _, clip = struct.unpack_from("<IIII", bank, operation + 4)
        plays[bank[offset:offset + length].decode()] = (clip, fewest, most)
    assert plays == {"Fire": (zlib.crc32(b"Gun_Fire"), 1, 1), "Idle": (zlib.crc32(b"Gun_Idle"), 0, 0)}


def test_the_stream_lists_skeletons_and_table_before_the_banks_and_records():
    description = {"first_person": {"table": "clips", "skeletons": {"skel": "bare"},
                                    "banks": {"Gun": {"Fire": 0.5}}},
                   "player_weapon_types": {"weapons": [{"id": 5, "skeleton": "skel"}]}}
    data = stream.render(description)
    at = 24 + 8 * struct.unpack_from("<I", data, 20)[0]
    order = []
    while at < len(data):
        name, type_key, size = struct.unpack_from("<III", data, at)
        order.append((name, type_key))
        at += size
    def key(text):
        return zlib.crc32(text.encode())
    assert order == [(key("skel"), key("DefaultType")), (key("clips"), key("DefaultType")),
                     (key("Gun"), key("FileTypeAnimationGraph")), (5, key("PlayerWeaponType"))]
