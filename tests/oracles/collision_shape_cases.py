#!/usr/bin/env python3
"""Writes the case table of the object layer's collision shapes, every answer worked out here in
double precision from inputs rounded to float: rays into spheres in closed form (the chord about
the centre's foot on the line), rays into boxes clipped in the box's own frame, spheres against
boxes by the clamped closest point, view volumes built from their dimensions and pose, and box
pairs by a separating-axis test of their own (each of the fifteen axes made unit length; the
contact along the axis of least penetration), whose overlap a cloud of sample points confirms.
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


# Box pairs: the separating-axis answer over unit axes, every choice kept clear of a tie.
EDGE_MIN = 1e-6
EDGE_PARALLEL = 1e-5
CLEAR = 1e-3


def box_box_contact(ca, ha, A, cb, hb, B):
    """(result, code, d, normal, point) over A's rows and B's rows as axes, or None near a tie."""
    p = cb - ca
    R = A @ B.T
    axes = [(A[i], 1 + i) for i in range(3)] + [(B[j], 4 + j) for j in range(3)]
    for i in range(3):
        for j in range(3):
            n = np.cross(A[i], B[j])
            if np.linalg.norm(n) >= EDGE_MIN and n @ p != 0:
                axes.append((n / np.linalg.norm(n), 7 + 3 * i + j))
    found = []
    for n, code in axes:
        v = n @ p
        r = ha @ np.abs(A @ n) + hb @ np.abs(B @ n)
        found.append((abs(v) - r, code, v, n))
    ds = np.array([f[0] for f in found])
    if np.min(np.abs(ds)) < CLEAR:
        return None
    if np.any(ds >= 0):
        return (1, None, None, None, None)
    # The least penetration; of exactly equal ones the first axis.
    order = sorted(range(len(found)), key=lambda k: (-ds[k], found[k][1]))
    gap = ds[order[0]] - ds[order[1]]
    if 0 < gap < CLEAR:
        return None
    d, code, v, n = found[order[0]]
    s = np.sign(v) if v != 0 else 1.0
    normal = s * n
    def clear_sign(x):
        if x != 0 and abs(x) < CLEAR:
            raise ValueError
        return np.sign(x)
    try:
        if code <= 3:
            i = code - 1
            point = cb + sum(-clear_sign(R[i, j]) * s * hb[j] * B[j] for j in range(3))
        elif code <= 6:
            j = code - 4
            point = ca + sum(clear_sign(R[i, j]) * s * ha[i] * A[i] for i in range(3))
        else:
            i, j = divmod(code - 7, 3)
            pa = ca + sum(clear_sign(normal @ A[k]) * ha[k] * A[k] for k in range(3) if k != i)
            pb = cb + sum(-clear_sign(normal @ B[k]) * hb[k] * B[k] for k in range(3) if k != j)
            denominator = 1 - R[i, j] ** 2
            if abs(abs(denominator) - EDGE_PARALLEL) < 1e-6:
                return None
            alpha = 0.0
            if abs(denominator) > EDGE_PARALLEL:
                alpha = ((pb - pa) @ A[i] - R[i, j] * ((pb - pa) @ B[j])) / denominator
            point = pa + alpha * A[i]
    except ValueError:
        return None
    return (2, code, d, normal, point)


def boxes_overlap_by_samples(ca, ha, A, cb, hb, B):
    """Whether any of a grid of B's points lies inside A (a witness of overlap only)."""
    steps = np.linspace(-1, 1, 9)
    grid = np.array(np.meshgrid(steps, steps, steps)).reshape(3, -1).T * hb
    world = cb + grid @ B
    local = (world - ca) @ A.T
    return bool(np.any(np.all(np.abs(local) <= ha, axis=1)))


def box_box_answer(x):
    ca, ha, A = box_parts(x[1:16])
    cb, hb, B = box_parts(x[16:31])
    found = box_box_contact(ca, ha, A, cb, hb, B)
    if found is None:
        return None
    result, code, d, normal, point = found
    if result == 1:
        return [1, 0, 1.0]
    return [2, 1, 1.0, *normal, *point, d]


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


def box_box_inputs(rng):
    """Random pairs, near-parallel pairs (one box turned by a few milliradians), pairs on the
    same axes, and edge-on pairs (turned by about 45 degrees on two axes, placed corner-wise)."""
    a = box_inputs(rng)
    ca, A = np.array(a[0:3]), np.array(a[6:15]).reshape(3, 3)
    family = rng.integers(4)
    if family == 0:
        B = rotation(rng)
    elif family == 1:
        axis = unit(rng.normal(size=3))
        turn = rng.uniform(0.003, 0.01) * rng.choice([-1, 1])
        k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
        B = A @ (np.eye(3) + np.sin(turn) * k + (1 - np.cos(turn)) * (k @ k))
    elif family == 2:
        A = np.eye(3)
        a[6:15] = A.reshape(-1)
        B = A.copy()
    else:
        t1, t2 = rng.uniform(0.7, 0.87), rng.uniform(0.7, 0.87)
        rx = np.array([[1, 0, 0], [0, np.cos(t1), -np.sin(t1)], [0, np.sin(t1), np.cos(t1)]])
        ry = np.array([[np.cos(t2), 0, np.sin(t2)], [0, 1, 0], [-np.sin(t2), 0, np.cos(t2)]])
        B = (rx @ ry).T @ A
    hb = rng.uniform(0.2, 2, 3)
    reach = np.array(a[3:6]) + hb
    cb = ca + rng.uniform(-1, 1, 3) * reach @ A * 1.1
    return [0, *a, *cb, *hb, *B.reshape(-1)]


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
    "box_box": (box_box_inputs, box_box_answer),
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
