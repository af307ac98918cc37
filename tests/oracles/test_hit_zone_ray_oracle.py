"""Recomputes the hit zones of a table of rays with numpy: the sample soldier's hit boxes of
tools/datagen (hitbox.SOLDIER_BOXES) placed at the joint matrices the player tests wrote, each
box grown by the convex radius and scaled by its joint's group, then turned into the world by
the body's matrix; a slab test finds the nearest box a ray enters through a face, and the
damage message's joint table names the zone, with the side the flight meets."""

import pathlib
import sys
import zlib

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from datagen import hitbox  # noqa: E402

CONVEX_RADIUS = 0.05
# The joint's matrix into the physics convention: first row negated, second and third swapped.
CONVENTION = np.array([[-1.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, 1.0, 0.0]])

# The zone of a struck joint (any other joint: 9); a hit from behind (side 1) shows the back of
# the head and of the hip.
JOINT_ZONES = {0xBFED3C6A: 1, 0x380F1CA5: 2, 0x7403062E: 3, 0xD2C78F4D: 4, 0x66090953: 5,
               0x8E0C3B4D: 6, 0x28C8B22E: 7, 0x9C063430: 8, 0xDE46B4D6: 12, 0x6B47B0D4: 13,
               0xCC09A047: 14, 0x6B301E8B: 15, 0x91488DB7: 16, 0x36069D24: 17, 0x913F23E8: 18,
               0x9C800FD7: 19, 0x8EDA8DE5: 20}
GROUPS = {"head": {"JO_neck", "JO_head"}, "torso": {"JO_pelvis", "JO_lumbar2", "JO_thoracic"},
          "arms": {"JO_shoulder_L", "JO_shoulder_R", "JO_elbow_L", "JO_elbow_R", "JO_wrist_L",
                   "JO_wrist_R"},
          "legs": {"JO_hip_L", "JO_hip_R", "JO_knee_L", "JO_knee_R", "JO_ankle_L",
                   "JO_ankle_R"}}


def zone_of(joint_hash, side):
    zone = JOINT_ZONES.get(joint_hash, 9)
    if side == 1:
        zone = {1: 0, 20: 19}.get(zone, zone)
    return zone


def side_of(body, flight):
    d = flight / np.linalg.norm(flight)
    s = body[0, :3] @ d
    if s < -0.7071:
        return 3
    if s > 0.7071:
        return 2
    return 0 if body[1, :3] @ d < 0 else 1


def scaled(name, half, factors):
    head, torso, arms, legs = factors
    h = half.copy()
    if name in GROUPS["head"]:
        return h * head
    if name in GROUPS["torso"]:
        return h * torso
    f = arms if name in GROUPS["arms"] else legs if name in GROUPS["legs"] else None
    if f is None:
        return h
    x, y, z = h
    if x > y and x > z:
        h[1:] *= f
    elif x > y or not y > z:
        h[:2] *= f
    else:
        h[[0, 2]] *= f
    return h


def world_boxes(body, joints, factors):
    """[(joint hash, axes 3x3 rows, centre, half extents)] in the world."""
    boxes = []
    rotation, position = body[:3, :3], body[3, :3]
    for box in hitbox.SOLDIER_BOXES:
        name = box["joint"]
        matrix = joints[zlib.crc32(name.encode())]
        rows = CONVENTION @ matrix[:3, :3]
        axes = np.array(box.get("axes", np.eye(3)), dtype=float)
        axes = axes / np.linalg.norm(axes, axis=1, keepdims=True)
        axes = axes @ rows
        axes /= np.linalg.norm(axes, axis=1, keepdims=True)
        centre = np.array(box.get("centre", [0, 0, 0]), dtype=float) @ rows + matrix[3, :3]
        half = scaled(name, np.array(box["size"], dtype=float) * 0.5, factors) + CONVEX_RADIUS
        boxes.append((zlib.crc32(name.encode()), axes @ rotation, centre @ rotation + position,
                      half))
    return boxes


def enter(box, start, end):
    """(fraction, normal) where the segment enters the box through a face, or None."""
    _, axes, centre, half = box
    o, d = start - centre, end - start
    near_all, far_all, normal = -np.inf, np.inf, None
    for axis, extent in zip(axes, half):
        origin, step = o @ axis, d @ axis
        if step == 0.0:
            if abs(origin) > extent:
                return None
            continue
        near, far, sign = (-extent - origin) / step, (extent - origin) / step, -1.0
        if near > far:
            near, far, sign = far, near, 1.0
        if near > near_all:
            near_all, normal = near, axis * sign
        far_all = min(far_all, far)
        if near_all > far_all:
            return None
    if normal is None or not 0.0 <= near_all <= 1.0:
        return None
    return near_all, normal


def test_zones_of_the_ray_table_match_numpy(player_vectors):
    lines = player_vectors("hit_zone_rays.txt")
    factors = [float(v) for v in lines[0][1:5]]
    assert lines[0][0] == "factors"
    body, joints, rays = None, {}, 0
    for line in lines[1:]:
        if line[0] == "pose":
            body = np.array([float(v) for v in line[1:17]]).reshape(4, 4)
            joints = {}
            continue
        if line[0] == "joint":
            joints[int(line[1], 16)] = np.array([float(v) for v in line[2:18]]).reshape(4, 4)
            continue
        assert line[0] == "ray"
        rays += 1
        start = np.array([float(v) for v in line[1:4]])
        end = np.array([float(v) for v in line[4:7]])
        struck, joint, zone = int(line[7]), int(line[8], 16), int(line[9])
        fraction = float(line[10])
        normal = np.array([float(v) for v in line[11:14]])
        point = np.array([float(v) for v in line[14:17]])
        found = [(hit, box[0]) for box in world_boxes(body, joints, factors)
                 if (hit := enter(box, start, end)) is not None]
        if not found:
            assert struck == 0, line
            continue
        (best_fraction, best_normal), best_joint = min(found, key=lambda f: f[0][0])
        assert struck == 1, line
        assert joint == best_joint, line
        assert zone == zone_of(best_joint, side_of(body, end - start)), line
        assert abs(fraction - best_fraction) < 2e-5, line
        np.testing.assert_allclose(normal, best_normal, atol=2e-5)
        np.testing.assert_allclose(point, start + (end - start) * best_fraction, atol=5e-5)
    assert rays == 30
