"""The supported player's step velocity against numpy: the horizontal move direction laid on
the ground plane, v = h n x (d x n), with h the horizontal speed; no horizontal move keeps the
vertical part. No gravity is added on the ground."""

import numpy as np


def test_the_step_velocity_is_the_ground_projection(player_vectors):
    lines = player_vectors("player_ground_projection.txt")
    assert len(lines) >= 7
    for line in lines:
        assert line[0] == "projection"
        values = [float(x) for x in line[1:]]
        n = np.array(values[0:3], dtype=np.float64)
        move = np.array(values[3:6], dtype=np.float64)
        seconds = values[6]
        got = np.array(values[7:10])
        v = move / seconds
        h = np.hypot(v[0], v[1])
        if h > 0 and np.any(n != 0):
            d = np.array([v[0] / h, v[1] / h, 0.0])
            v = h * np.cross(n, np.cross(d, n))
        assert np.allclose(got, v, rtol=1e-4, atol=1e-4), (line, v)
