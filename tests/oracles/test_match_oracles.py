"""Checks the server's axis rotation against NumPy: the rotation is built here from a unit
quaternion (q v q*), not from the Rodrigues form the server uses."""

import numpy as np


def quaternion_rotate(q, v):
    w, x, y, z = q
    u = np.array([x, y, z])
    # q v q* for a unit quaternion, written with cross products.
    return v + 2.0 * np.cross(u, np.cross(u, v) + w * v)


def rotation_rows(axis, angle):
    """Rows act on row vectors: row i is the image of the i-th axis."""
    half = angle / 2.0
    q = np.concatenate(([np.cos(half)], np.sin(half) * axis))
    r = np.eye(4)
    for i in range(3):
        r[i, :3] = quaternion_rotate(q, np.eye(3)[i])
    return r


def test_quaternion_oracle_turns_right_handed():
    r = rotation_rows(np.array([0.0, 0.0, 1.0]), np.pi / 2)
    # p' = p R: the first axis lands on the second.
    assert np.allclose(np.array([1.0, 0.0, 0.0, 0.0]) @ r, [0.0, 1.0, 0.0, 0.0])


def test_rotate_about_axis_is_r_times_matrix(server_vectors):
    rows = server_vectors("rotate_about_axis.txt")
    assert len(rows) == 200
    for number, row in enumerate(rows):
        values = np.array([float(v) for v in row], dtype=np.float64)
        matrix = values[0:16].reshape(4, 4)
        axis = values[16:19]
        angle = values[19]
        result = values[20:36].reshape(4, 4)
        expected = rotation_rows(axis, angle) @ matrix
        assert np.allclose(result, expected, rtol=1e-5, atol=2e-5), number
        assert np.array_equal(result[3], matrix[3]), number
