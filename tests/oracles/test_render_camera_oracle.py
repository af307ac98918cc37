"""Checks the cameras against NumPy: the view is the inverse of the placement with the
forward and up axes exchanged (x right, y up, z ahead); the perspective projection takes the
frustum's edges (the two tangents) to -1 and 1 and its depth from the near plane to 100 times
the far one onto -1 .. 1, the orthographic one its width and height; the view-projection is
their product; and a shake's turn, applied by NumPy from the shake's own state with Rodrigues'
formula."""

import numpy as np
import pytest


def matrix(words):
    return np.array([float(w) for w in words], dtype=np.float64).reshape(4, 4)


def rodrigues(axis, angle):
    """The row-vector rotation matrix (v' = v R) of a turn by angle about the unit axis."""
    x, y, z = axis
    k = np.array([[0.0, -z, y], [z, 0.0, -x], [-y, x, 0.0]])
    r = np.eye(3) + np.sin(angle) * k + (1.0 - np.cos(angle)) * (k @ k)
    out = np.eye(4)
    out[:3, :3] = r.T
    return out


def turned(m, axis, angle):
    n = np.linalg.norm(axis)
    if n == 0.0:
        return m
    return m @ rodrigues(axis / n, angle)


def check_camera(row):
    ortho = int(row[1]) == 1
    world = matrix(row[2:18])
    near, far = float(row[18]), float(row[19])
    sx, sy = float(row[20]), float(row[21])
    view, projection, view_projection = matrix(row[22:38]), matrix(row[38:54]), matrix(row[54:70])
    swap = np.eye(4)[:, [0, 2, 1, 3]]
    assert np.allclose(view, np.linalg.inv(world) @ swap, atol=2e-4)
    assert np.allclose(view_projection, view @ projection, rtol=1e-4, atol=1e-4)

    def ndc(point):
        clip = np.append(point, 1.0) @ projection
        return clip[:3] / clip[3] if not ortho else clip[:3]

    if ortho:
        assert np.allclose(ndc([sx, sy, near])[:2], [1.0, 1.0], atol=1e-5)
        assert np.allclose(ndc([-sx, -sy, far])[:2], [-1.0, -1.0], atol=1e-5)
    else:
        for z in (near, 7.0, far):
            assert np.allclose(ndc([sx * z, -sy * z, z])[:2], [1.0, -1.0], atol=1e-4)
        assert ndc([0.0, 0.0, near])[2] == pytest.approx(-1.0, abs=1e-3)
        assert ndc([0.0, 0.0, 100.0 * far])[2] == pytest.approx(1.0, abs=1e-3)


def check_shake(row):
    directional = row[0] == "directional"
    values = [float(w) for w in row[1:]]
    world = np.array(values[0:16]).reshape(4, 4)
    dt = values[16]
    remaining, amplitude, decay, p1, p2, p3, s1, s2, s3 = values[17:26]
    axis = np.array(values[26:29])
    got = np.array(values[29:45]).reshape(4, 4)
    amplitude -= decay * dt
    m = world.copy()
    position = m[3, :3].copy()
    m[3, :3] = (0.0, 0.0, 0.1)
    if directional:
        p2 -= s2 * dt
        m = turned(m, axis, (np.sin(p2) + 1.0) * amplitude * 0.025)
    else:
        p1, p3, p2 = p1 - s1 * dt, p3 - s3 * dt, p2 - s2 * dt
        m = turned(m, m[0, :3], 0.05 * amplitude * np.sin(p3))
        m = turned(m, m[2, :3], 0.05 * amplitude * np.sin(p1))
        m = turned(m, m[1, :3], 0.05 * amplitude * np.sin(p2))
    m[3, :3] = position
    assert np.allclose(got, m, atol=2e-5), row[0]


def test_cameras_and_shakes_match_numpy(render_vectors):
    rows = render_vectors("camera_matrices.txt")
    kinds = [row[0] for row in rows]
    assert kinds.count("camera") == 300 and kinds.count("shake") == 100
    assert kinds.count("directional") == 100
    for row in rows:
        if row[0] == "camera":
            check_camera(row)
        else:
            check_shake(row)
