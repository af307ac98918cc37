"""Checks the small vector, quaternion, matrix and clamping operations that the subsystems share
against NumPy in single precision: distances, the near-zero test, the Hamilton product, points
and directions through a row-vector matrix, the two rotations and the clamp (lo tested first)."""

import numpy as np

f32 = np.float32


def rows(engine_vectors, kind):
    found = [r[1:] for r in engine_vectors("shared_ops.txt") if r[0] == kind]
    assert len(found) >= 300, kind
    return found


def floats(values):
    return np.array([float(v) for v in values], dtype=f32)


def test_distances_and_near_zero(engine_vectors):
    for row in rows(engine_vectors, "distance"):
        v = floats(row)
        d = v[0:3] - v[3:6]
        squared = f32(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
        assert v[6] == squared
        assert np.isclose(v[7], np.sqrt(squared), rtol=1e-6)
    seen = set()
    for row in rows(engine_vectors, "nearzero"):
        v = floats(row[0:3])
        expected = f32(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < f32(1e-6)
        assert int(row[3]) == int(expected), row
        seen.add(expected)
    assert seen == {True, False}


def hamilton(p, q):
    """The product of the quaternions (x, y, z, w), written from the algebra: i j = k."""
    pv, pw, qv, qw = p[:3], p[3], q[:3], q[3]
    vector = pw * qv + qw * pv + np.cross(pv, qv)
    return np.append(vector, pw * qw - np.dot(pv, qv))


def test_quaternion_product(engine_vectors):
    for row in rows(engine_vectors, "quat"):
        v = floats(row).astype(np.float64)
        assert np.allclose(v[8:12], hamilton(v[0:4], v[4:8]), rtol=1e-5, atol=1e-3)


def test_point_and_direction_through_rows(engine_vectors):
    for row in rows(engine_vectors, "transform"):
        v = floats(row).astype(np.float64)
        m, p = v[0:16].reshape(4, 4), v[16:19]
        assert np.allclose(v[19:22], (np.append(p, 1.0) @ m)[:3], rtol=1e-5, atol=1e-3)
        assert np.allclose(v[22:25], (np.append(p, 0.0) @ m)[:3], rtol=1e-5, atol=1e-3)


def test_rotations_about_x_and_y(engine_vectors):
    for row in rows(engine_vectors, "rotation"):
        v = floats(row).astype(np.float64)
        a = v[0]
        c, s = np.cos(a), np.sin(a)
        rx = np.array([[1, 0, 0, 0], [0, c, s, 0], [0, -s, c, 0], [0, 0, 0, 1]])
        ry = np.array([[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [0, 0, 0, 1]])
        assert np.allclose(v[1:17].reshape(4, 4), rx, atol=1e-6)
        assert np.allclose(v[17:33].reshape(4, 4), ry, atol=1e-6)
        # A row vector turns right-handed: y toward z about x, z toward x about y.
        if abs(a - np.pi / 2) < 1e-3:
            assert np.allclose(np.array([0, 1, 0, 0]) @ rx, [0, 0, 1, 0], atol=2e-3)


def test_clamp_tests_lo_first(engine_vectors):
    inverted = 0
    for row in rows(engine_vectors, "clamp"):
        value, lo, hi, got = floats(row)
        expected = lo if lo > value else (hi if value > hi else value)
        assert got == expected, row
        inverted += lo > hi
    assert inverted > 0
