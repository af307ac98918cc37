"""Checks the object layer's own collision shapes against NumPy: rays into spheres solved in
closed form (the chord about the centre's foot on the line), rays into boxes clipped in the box's
own frame, sphere against box by the clamped closest point, and the view volume's answers
against points sampled inside the sphere or box."""

import numpy as np

EPS = 1e-4


def _floats(row):
    return np.array([float(v) for v in row], dtype=np.float64)


def _normalized(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def _check_contact(values, normal, point, depth, what):
    np.testing.assert_allclose(values[:3], normal, atol=2e-4, err_msg=what + " normal")
    np.testing.assert_allclose(values[3:6], point, atol=2e-4, err_msg=what + " point")
    assert abs(values[6] - depth) < 2e-4, (what, values[6], depth)


def _sphere_ray(skip, f, answer):
    c, r, o, d = f[0:3], f[3], f[4:7], f[7:10]
    result, count, hit_time = int(answer[0]), int(answer[1]), float(answer[2])
    a = d @ d
    end = o + d
    if a <= 1e-5:
        s = np.linalg.norm(o - c) - r
        if abs(s) < EPS:
            return
        assert result == (1 if s >= 0 else 2)
        if result == 2:
            _check_contact(_floats(answer[3:]), _normalized(o - c), end, s, "still ray")
        return
    foot = (c - o) @ d / a
    miss2 = np.sum((o + foot * d - c) ** 2)
    if abs(miss2 - r * r) < 1e-3:
        return  # grazing: float and double may part
    if miss2 > r * r:
        assert result == 1 and count == 0
        return
    half = np.sqrt((r * r - miss2) / a)
    t1, t2 = foot - half, foot + half
    if min(abs(t1), abs(t1 - 1), abs(t2)) < EPS:
        return
    if t1 > 1 or t2 < 0:
        assert result == 1 and count == 0, (t1, t2, answer)
        return
    assert result == 2
    if t1 < 0 and not skip:
        assert count == 0 and hit_time == 1.0
        return
    t = max(t1, 0.0)
    assert count == 1 and abs(hit_time - t) < 2e-4, (hit_time, t)
    p = o + d * t
    depth = 0.0 if skip else -np.linalg.norm(end - p)
    _check_contact(_floats(answer[3:]), _normalized(p - c), p, depth, "sphere ray")


def _box(f):
    centre, half = f[0:3], f[3:6]
    axes = f[6:15].reshape(3, 3)  # rows are the box's axes
    return centre, half, axes


def _box_ray(skip, f, answer):
    centre, half, axes = _box(f)
    o, d = f[15:18], f[18:21]
    result, count, hit_time = int(answer[0]), int(answer[1]), float(answer[2])
    lo, ld = axes @ (o - centre), axes @ d
    with np.errstate(divide="ignore", invalid="ignore"):
        ta, tb = (-half - lo) / ld, (half - lo) / ld
    parallel = np.abs(ld) <= 1e-6
    if np.any(parallel & (np.abs(lo) > half)):
        assert result == 1
        return
    enter = np.where(parallel, -np.inf, np.minimum(ta, tb))
    leave = np.where(parallel, np.inf, np.maximum(ta, tb))
    t_in, t_out = enter.max(), leave.min()
    if min(abs(t_in - t_out), abs(t_out), abs(t_in - 1), abs(t_in)) < EPS:
        return
    if t_in > t_out or t_out < 0 or t_in > 1:
        assert result == 1 and count == 0, (t_in, t_out, answer)
        return
    assert result == 2 and count == 1, answer
    if t_in >= 0:
        k = int(enter.argmax())
        normal, t = -np.sign(ld[k]) * axes[k], t_in
    else:
        k = int(leave.argmin())
        normal, t = np.sign(ld[k]) * axes[k], 0.0
    assert abs(hit_time - t) < 2e-4
    depth = 0.0 if skip else np.linalg.norm((1 - t) * d)
    _check_contact(_floats(answer[3:]), normal, o + d * t, depth, "box ray")


def _box_sphere(f, answer):
    centre, half, axes = _box(f)
    q, r = f[15:18], f[18]
    result, count = int(answer[0]), int(answer[1])
    local = axes @ (q - centre)
    closest = np.clip(local, -half, half)
    outside = np.linalg.norm(local - closest)
    if outside > 0:
        dist = outside - r
        normal = axes.T @ _normalized(local - closest)
    else:
        dist = np.max(np.abs(local) - half) - r
        normal = np.zeros(3)
    if abs(dist) < EPS or 0 < outside < 1e-3:
        return
    assert result == (1 if dist >= 0 else 2), (dist, answer)
    assert count == (1 if result == 2 else 0)
    if result == 2:
        _check_contact(_floats(answer[3:]), normal, centre + axes.T @ closest, dist, "box sphere")


def _inside_all(planes, points):
    return np.all(points @ planes[:, :3].T - planes[:, 3] <= 0, axis=1)


def _frustum(answer, f, rng):
    sphere_result, box_result = int(answer[0]), int(answer[1])
    planes = f[0:24].reshape(6, 4)
    np.testing.assert_allclose(np.linalg.norm(planes[:, :3], axis=1), 1, atol=1e-5)
    q, r = f[24:27], f[27]
    centre, half, axes = _box(f[28:])
    s = planes[:, :3] @ q - planes[:, 3]
    if np.min(np.abs(s - r)) > EPS:
        assert sphere_result == (1 if np.any(s > r) else 2), (s, r)
    reach = np.abs(planes[:, :3] @ axes.T) @ half
    sc = planes[:, :3] @ centre - planes[:, 3]
    if np.min(np.abs(sc - reach)) > EPS:
        assert box_result == (1 if np.any(sc > reach) else 2)
    # Sampled overlaps: a shared point forbids "separate".
    ball = rng.normal(size=(4000, 3))
    ball = q + ball / np.linalg.norm(ball, axis=1)[:, None] * r * rng.random((4000, 1)) ** (1 / 3)
    if np.any(_inside_all(planes, ball)):
        assert sphere_result == 2
    cube = centre + (rng.uniform(-1, 1, size=(4000, 3)) * half) @ axes
    if np.any(_inside_all(planes, cube)):
        assert box_result == 2
    return sphere_result, box_result


def test_collision_shape_rays_and_overlaps(object_vectors):
    lines = object_vectors("collision_shapes.txt")
    rng = np.random.default_rng(51)
    seen = {}
    outcomes = set()
    for row in lines:
        kind = row[0]
        seen[kind] = seen.get(kind, 0) + 1
        if kind == "frustum":
            outcomes.add(("frustum",) + _frustum(row[1:3], _floats(row[3:]), rng))
            continue
        skip = int(row[1]) == 1
        if kind == "sphere_ray":
            f, answer = _floats(row[2:12]), row[12:]
            _sphere_ray(skip, f, answer)
        elif kind == "box_ray":
            f, answer = _floats(row[2:23]), row[23:]
            _box_ray(skip, f, answer)
        elif kind == "box_sphere":
            f, answer = _floats(row[2:21]), row[21:]
            _box_sphere(f, answer)
        outcomes.add((kind, int(answer[0])))
    assert seen == {"sphere_ray": 400, "box_ray": 400, "box_sphere": 400, "frustum": 300}
    # Both answers occur for every kind, so neither path goes unchecked.
    for kind in ("sphere_ray", "box_ray", "box_sphere"):
        assert (kind, 1) in outcomes and (kind, 2) in outcomes, kind
    assert {o[1] for o in outcomes if o[0] == "frustum"} == {1, 2}
    assert {o[2] for o in outcomes if o[0] == "frustum"} == {1, 2}
