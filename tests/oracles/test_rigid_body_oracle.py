"""Checks that a box placed from a rotated game matrix is hit where NumPy's p . M puts its
surface: the game's matrices act on row vectors."""

import numpy as np


def test_rotated_long_box_is_hit_at_p_times_m(physics_vectors):
    rows = physics_vectors("rigid_body_box.txt")
    assert len(rows) == 12
    for row in rows:
        assert row[0] == "box"
        values = [float(v) for v in row[1:]]
        m = np.array(values[:16], dtype=np.float64).reshape(4, 4)
        local = np.array(values[16:19] + [1.0])
        hit = np.array(values[19:22])
        expected = (local @ m)[:3]
        assert np.allclose(hit, expected, atol=2e-3), (hit, expected)
