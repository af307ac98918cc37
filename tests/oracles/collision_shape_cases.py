#!/usr/bin/env python3
"""Writes the case table of the object layer's collision shapes, every answer worked out here in
double precision from inputs rounded to float: rays into spheres in closed form (the chord about
the centre's foot on the line), rays into boxes clipped in the box's own frame, spheres against
boxes by the clamped closest point, and view volumes built from their dimensions and pose.
Cases within a hair of a boundary are left out, since float and double may part there. The unit
test of the shapes reads the table (CollisionShapes.CaseTable).

    collision_shape_cases.py [OUT]   (default: data/collision_shape_cases.txt beside this file)
"""

import pathlib
import sys

import numpy as np

MARGIN = 1e-3
SEED = 5151
COUNT = 150
DEFAULT_OUT = pathlib.Path(__file__).resolve().parent / "data" / "collision_shape_cases.txt"


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def rotation(rng):
    """Rows: three orthonormal axes of a random turn (Rodrigues)."""
    axis = unit(rng.normal(size=3))
    a = rng.uniform(-np.pi, np.pi)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return (np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * (k @ k)).T


# Each answer(inputs) gives the expected answer, or None for a case too near a boundary.

def sphere_ray_answer(x):
    skip, c, r, o, d = int(x[0]), x[1:4], x[4], x[5:8], x[8:11]
    a = d @ d
    foot = (c - o) @ d / a
    miss2 = np.sum((o + foot * d - c) ** 2)
    if abs(miss2 - r * r) < 1e-2:
        return None
    if miss2 > r * r:
        return [1, 0, 1.0]
    half = np.sqrt((r * r - miss2) / a)
    t1, t2 = foot - half, foot + half
    if min(abs(t1), abs(t1 - 1), abs(t2)) < MARGIN:
        return None
    if t1 > 1 or t2 < 0:
        return [1, 0, 1.0]
    if t1 < 0 and not skip:
        return [2, 0, 1.0]
    t = max(t1, 0.0)
    p = o + d * t
    depth = 0.0 if skip else -np.linalg.norm(o + d - p)
    return [2, 1, t, *unit(p - c), *p, depth]


def box_parts(x):
    return x[0:3], x[3:6], x[6:15].reshape(3, 3)


def box_ray_answer(x):
    skip = int(x[0])
    centre, half, axes = box_parts(x[1:16])
    o, d = x[16:19], x[19:22]
    lo, ld = axes @ (o - centre), axes @ d
    if np.any(np.abs(ld) < 1e-3):
        return None
    ta, tb = (-half - lo) / ld, (half - lo) / ld
    enter, leave = np.minimum(ta, tb), np.maximum(ta, tb)
    t_in, t_out = enter.max(), leave.min()
    if min(abs(t_in - t_out), abs(t_out), abs(t_in - 1), abs(t_in)) < MARGIN:
        return None
    if t_in > t_out or t_out < 0 or t_in > 1:
        return [1, 0, 1.0]
    if t_in >= 0:
        k = int(enter.argmax())
        normal, t = -np.sign(ld[k]) * axes[k], t_in
    else:
        k = int(leave.argmin())
        normal, t = np.sign(ld[k]) * axes[k], 0.0
    depth = 0.0 if skip else np.linalg.norm((1 - t) * d)
    return [2, 1, t, *normal, *(o + d * t), depth]


def box_sphere_answer(x):
    centre, half, axes = box_parts(x[1:16])
    q, r = x[16:19], x[19]
    local = axes @ (q - centre)
    closest = np.clip(local, -half, half)
    outside = np.linalg.norm(local - closest)
    if 0 < outside < 1e-2:
        return None
    if outside > 0:
        dist, normal = outside - r, axes.T @ unit(local - closest)
    else:
        dist, normal = np.max(np.abs(local) - half) - r, np.zeros(3)
    if abs(dist) < MARGIN:
        return None
    if dist >= 0:
        return [1, 0, 1.0]
    return [2, 1, 1.0, *normal, *(centre + axes.T @ closest), dist]


def frustum_planes(width, height, near, far, yaw, apex):
    local = [((0, -1, 0), -near), ((0, 1, 0), far), ((-1, -width / 2, 0), 0.0),
             ((1, -width / 2, 0), 0.0), ((0, -height / 2, 1), 0.0), ((0, -height / 2, -1), 0.0)]
    turn = np.array([[np.cos(yaw), -np.sin(yaw), 0], [np.sin(yaw), np.cos(yaw), 0], [0, 0, 1]])
    return [(turn @ unit(np.array(n, dtype=np.float64)), d) for n, d in local]


def frustum_answer(x):
    width, height, near, far, yaw, apex = x[1], x[2], x[3], x[4], x[5], x[6:9]
    q, r = x[9:12], x[12]
    centre, half, axes = box_parts(x[13:28])
    planes = [(n, d + n @ apex) for n, d in frustum_planes(width, height, near, far, yaw, apex)]
    s = np.array([n @ q - d for n, d in planes])
    reach = np.array([np.abs(axes @ n) @ half for n, _ in planes])
    sc = np.array([n @ centre - d for n, d in planes])
    if np.min(np.abs(s - r)) < MARGIN or np.min(np.abs(sc - reach)) < MARGIN:
        return None
    return [1 if np.any(s > r) else 2, 1 if np.any(sc > reach) else 2]


def sphere_ray_inputs(rng):
    c = rng.uniform(-3, 3, 3)
    o = c + rng.uniform(-4.5, 4.5, 3)
    d = (c + rng.uniform(-1.2, 1.2, 3) - o) * rng.uniform(0.3, 1.6)
    return [rng.integers(2), *c, rng.uniform(0.2, 2), *o, *d]


def box_inputs(rng):
    return [*rng.uniform(-3, 3, 3), *rng.uniform(0.2, 2, 3), *rotation(rng).reshape(-1)]


def box_ray_inputs(rng):
    box = box_inputs(rng)
    centre = np.array(box[0:3])
    o = centre + rng.uniform(-4.5, 4.5, 3)
    d = (centre + rng.uniform(-1.2, 1.2, 3) - o) * rng.uniform(0.3, 1.6)
    return [rng.integers(2), *box, *o, *d]


def box_sphere_inputs(rng):
    box = box_inputs(rng)
    q = np.array(box[0:3]) + rng.uniform(-2.4, 2.4, 3)
    return [0, *box, *q, rng.uniform(0.2, 2)]


def frustum_inputs(rng):
    width, height = rng.uniform(0.3, 2.5, 2)
    near, far = rng.uniform(0.1, 1), rng.uniform(2, 8)
    yaw, apex = rng.uniform(-np.pi, np.pi), rng.uniform(-3, 3, 3)
    middle = apex + np.array([-np.sin(yaw), np.cos(yaw), 0]) * (near + far) / 2
    box = box_inputs(rng)
    box[0:3] = middle + rng.uniform(-4, 4, 3)
    return [0, width, height, near, far, yaw, *apex, *(middle + rng.uniform(-4, 4, 3)),
            rng.uniform(0.2, 2), *box]


KINDS = {
    "sphere_ray": (sphere_ray_inputs, sphere_ray_answer),
    "box_ray": (box_ray_inputs, box_ray_answer),
    "box_sphere": (box_sphere_inputs, box_sphere_answer),
    "frustum": (frustum_inputs, frustum_answer),
}


def fmt(values):
    return " ".join("%.9g" % v for v in values)


def cases():
    rng = np.random.default_rng(SEED)
    for kind, (make, answer) in KINDS.items():
        made = 0
        while made < COUNT:
            inputs = f32(make(rng))
            expected = answer(inputs)
            if expected is None:
                continue
            made += 1
            yield f"{kind} {fmt(inputs)} | {fmt(expected)}"


def main(argv):
    out = pathlib.Path(argv[1]) if len(argv) > 1 else DEFAULT_OUT
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("".join(line + "\n" for line in cases()))


if __name__ == "__main__":
    main(sys.argv)
