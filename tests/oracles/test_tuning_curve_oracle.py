"""Evaluates the tuning curve in Bernstein form, sum of C(4, i) (1 - t)^(4 - i) t^i P_i, a
different construction from the server's repeated interpolation; y below 0 reads 0."""

from math import comb

import numpy as np


def _bernstein(points, t):
    weights = np.array([comb(4, i) * (1.0 - t) ** (4 - i) * t ** i for i in range(5)])
    return weights @ points


def test_tuning_curve_matches_bernstein_form(object_vectors):
    lines = object_vectors("tuning_curve.txt")
    assert len(lines) == 27
    for line in lines:
        assert line[0] == "curve"
        values = [float(v) for v in line[1:]]
        points = np.array(values[:10]).reshape(5, 2)
        t, x, y = values[10:13]
        expected = _bernstein(points, t)
        assert abs(x - expected[0]) <= 2e-5 * max(1.0, abs(expected[0]))
        assert abs(y - max(expected[1], 0.0)) <= 2e-5 * max(1.0, abs(expected[1]))
