"""The aiming geometry of the soldiers' actions, modelled with NumPy from its description:

- the heading of a planar direction in degrees, 0 along +y and growing toward -x, in [0, 360);
- the mounted-gun weights: the target in the gun's frame (turned by the facing about the
  vertical, its origin the rig raised by 0.3), yaw = asin(x / L) in degrees held to 60 and
  scaled by 1/60, pitch = asin(z / L) in degrees held to 40 and scaled by 0.025, both held to
  0.98;
- a rig turned to its target faces it (its forward axis is the horizontal direction from the
  rig to the target) and stands half-way between them, short of the target by the stand-off;
- the aim's blend: each component moves toward the target by rate x seconds (all the way when
  that reaches 1 or the rate is not above 0), rate = 3 + 5 (1 - d / R), no range counting as
  no rate;
- the first aim: the target direction's x and y turned by a, then the result turned about the
  x axis by b (y' = y cos b - z sin b, z' = y sin b + z cos b)."""

import math

import numpy as np

TICK_SECONDS = 0.016683351


def heading_degrees(x, y):
    h = math.degrees(math.atan2(-x, y)) % 360.0
    return 0.0 if h >= 360.0 - 1e-9 else h


def angle_gap(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def gun_weights(rig, facing, target):
    d = np.array(target, dtype=np.float64) - (np.array(rig, dtype=np.float64) + [0.0, 0.0, 0.3])
    c, s = math.cos(facing), math.sin(facing)
    local = np.array([d @ [c, s, 0.0], d @ [-s, c, 0.0], d[2]])
    length = np.linalg.norm(local)
    if length > 0:
        local = local / length
    yaw = np.clip(np.clip(math.degrees(math.asin(np.clip(local[0], -1, 1))), -60, 60) / 60, -0.98, 0.98)
    pitch = np.clip(np.clip(math.degrees(math.asin(np.clip(local[2], -1, 1))), -40, 40) * 0.025, -0.98, 0.98)
    return yaw, pitch


def blend(before, aim, distance, max_range, ticks):
    rate = 3.0 + 5.0 * (1.0 - distance / max_range) if max_range > 0 else 0.0
    step = rate * ticks * TICK_SECONDS
    if step >= 1.0 or rate <= 0.0:
        return np.array(aim)
    return np.array(before) + (np.array(aim) - np.array(before)) * step


def first_aim(aim, a, b):
    x = aim[0] * math.cos(a) - aim[1] * math.sin(a)
    y = aim[0] * math.sin(a) + aim[1] * math.cos(a)
    z = aim[2]
    return np.array([x, y * math.cos(b) - z * math.sin(b), y * math.sin(b) + z * math.cos(b)])


def test_headings_and_gun_weights_match_numpy(ai_vectors):
    lines = ai_vectors("ai_aim_geometry.txt")
    counts = {"heading": 0, "gun": 0}
    for line in lines:
        kind, v = line[0], [float(t) for t in line[1:]]
        counts[kind] += 1
        if kind == "heading":
            x, y, h = v
            assert 0.0 <= h < 360.0, line
            assert angle_gap(h, heading_degrees(x, y)) < 2e-3, line
        else:
            yaw, pitch = gun_weights(v[0:3], v[3], v[4:7])
            assert abs(yaw - v[7]) < 2e-4 and abs(pitch - v[8]) < 2e-4, line
    assert counts["heading"] > 200 and counts["gun"] == 300


def test_turned_rigs_blends_and_first_aims_match_numpy(ai_vectors):
    lines = ai_vectors("ai_aim_scene.txt")
    counts = {"turn": 0, "blend": 0, "first": 0}
    for line in lines:
        kind, v = line[0], np.array([float(t) for t in line[1:]])
        counts[kind] += 1
        if kind == "turn":
            rig, target, stand_off, placed, forward = v[0:3], v[3:6], v[6], v[7:10], v[10:13]
            d = target - rig
            flat = np.array([d[0], d[1], 0.0]) / math.hypot(d[0], d[1])
            assert np.allclose(forward, flat, atol=1e-4), line
            unit = d / np.linalg.norm(d)
            assert np.allclose(placed, (rig + target - stand_off * unit) / 2, atol=1e-3), line
        elif kind == "blend":
            expected = blend(v[0:3], v[3:6], v[6], v[7], v[8])
            assert np.allclose(v[9:12], expected, atol=1e-5), line
        else:
            expected = first_aim(v[0:3], v[3], v[4])
            assert np.allclose(v[5:8], expected, atol=1e-5), line
            assert abs(np.linalg.norm(v[5:8]) - 1.0) < 1e-5, line
    assert counts == {"turn": 40, "blend": 28, "first": 35}
