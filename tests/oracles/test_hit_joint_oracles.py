"""Checks the damage message's joint table against zlib: each joint known by name is in the
table under the CRC-32 of its name, with its zone from the front and from behind."""

import zlib

# Joint name: (zone from the front and the sides, zone from behind).
NAMED_JOINTS = {
    "JO_head": (1, 0),
    "JO_ankle_L": (13, 13),
    "JO_knee_L": (14, 14),
    "JO_hip_L": (15, 15),
    "JO_ankle_R": (16, 16),
    "JO_knee_R": (17, 17),
    "JO_hip_R": (18, 18),
    "JO_pelvis": (20, 19),
}


def test_named_joints_are_listed_under_the_crc32_of_their_names(object_vectors):
    lines = object_vectors("hit_joints.txt")
    rows = {int(h, 16): (int(front), int(back)) for h, front, back in lines}
    assert len(rows) == 17, "one row per listed joint, no hash twice"
    for name, zones in NAMED_JOINTS.items():
        crc = zlib.crc32(name.encode("ascii"))
        assert crc in rows, f"{name} ({crc:08x}) is not in the table"
        assert rows[crc] == zones, name
    # Only the head and the hip look different from behind.
    turned = {zones for zones in rows.values() if zones[0] != zones[1]}
    assert turned == {(1, 0), (20, 19)}
