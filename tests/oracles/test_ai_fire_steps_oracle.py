"""The heading of a rig point's rotation, checked against SciPy's rotations: the rotation's
inverse carries the world's x axis to v, and the heading is atan2(v[1], v[0]) in radians while
v leaves the floor's plane by less than straight up or down (|v[2]| < 1), else 0."""

import math

import numpy as np
import pytest


def test_rig_record_headings_match_scipy_rotations(ai_vectors):
    Rotation = pytest.importorskip("scipy.spatial.transform").Rotation
    lines = ai_vectors("ai_fire_step_headings.txt")
    vertical = 0
    for line in lines:
        assert line[0] == "heading", line
        x, y, z, w, heading = (float(t) for t in line[1:])
        v = Rotation.from_quat([x, y, z, w]).inv().apply([1.0, 0.0, 0.0])
        if abs(abs(v[2]) - 1.0) < 1e-5:
            # Straight up or down: only the exact cases are written, and they give 0.
            vertical += 1
            assert heading == 0.0, line
            continue
        expected = math.atan2(v[1], v[0])
        gap = abs(expected - heading) % (2 * math.pi)
        assert min(gap, 2 * math.pi - gap) < 2e-5, (line, expected)
        assert abs(heading) <= math.pi + 1e-6, line
    assert len(lines) == 464 and vertical == 2, len(lines)
    # The turns about the vertical give the negative of their angle.
    turns = [line for line in lines[400:460]]
    for line in turns:
        z, w, heading = float(line[3]), float(line[4]), float(line[5])
        angle = 2.0 * math.atan2(z, w)
        gap = abs(-angle - heading) % (2 * math.pi)
        assert min(gap, 2 * math.pi - gap) < 2e-5, line
    assert np.isfinite([float(t) for line in lines for t in line[1:]]).all()
