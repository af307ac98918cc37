"""Recomputes the hit zones' posing with numpy: the joint matrix's rotation rows turned into
the physics convention by a permutation matrix (first row negated, second and third
exchanged), the zone's frame multiplied by it as row vectors, the axes normalised."""

import numpy as np

CONVENTION = np.array([[-1.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.0, 1.0, 0.0]])


def test_posed_frames_match_numpy(physics_vectors):
    lines = physics_vectors("hit_zone_pose.txt")
    assert len(lines) == 3
    for line in lines:
        assert line[0] == "pose"
        values = np.array([float(v) for v in line[1:]])
        matrix = values[:16].reshape(4, 4)
        axes = values[16:25].reshape(3, 3)
        centre = values[25:28]
        posed_axes = values[28:37].reshape(3, 3)
        posed_centre = values[37:40]
        rotation = CONVENTION @ matrix[:3, :3]
        expected = axes @ rotation
        expected /= np.linalg.norm(expected, axis=1, keepdims=True)
        np.testing.assert_allclose(posed_axes, expected, atol=2e-6)
        np.testing.assert_allclose(posed_centre, centre @ rotation + matrix[3, :3], atol=2e-6)
