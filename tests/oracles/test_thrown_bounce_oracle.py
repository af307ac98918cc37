"""Checks the thrown bullet's bounce (flip, landing, sound, reflection, restitution, the soft
layers' damping, friction) against NumPy float32, from the rule alone."""

import numpy as np


def bounce(layer, n, v, restitution, friction):
    f = np.float32
    n = np.array(n, dtype=f)
    v = np.array(v, dtype=f)
    if np.dot(v, n) > 0:
        n = -n
    landed = bool(n[2] > f(0.7))
    into = f(np.dot(v, n))
    sound = 1 if into < f(-0.015) else 0
    reflected = v - n * (f(2) * into)
    normal = n * (f(np.dot(reflected, n)) * f(restitution))
    if layer in (3, 6):
        normal = normal * f(0.33)
    if np.dot(normal, normal) < f(0.0001) and landed:
        normal = np.zeros(3, dtype=f)
    grip = n[2] ** 3 if n[2] > 0 else f(0)
    tangential = f(1) - f(friction) * grip
    out = (reflected - n * f(np.dot(reflected, n))) * tangential + normal
    return out, landed, sound


def test_bounce_matches_float32(weapons_vectors):
    rows = weapons_vectors("thrown_bounce.txt")
    assert len(rows) >= 16
    for row in rows:
        layer = int(row[0])
        values = [float(x) for x in row[1:12]]
        n, v = values[0:3], values[3:6]
        restitution, friction = values[6], values[7]
        want, landed, sound = bounce(layer, n, v, restitution, friction)
        got = np.array(values[8:11], dtype=np.float32)
        assert np.allclose(got, want, rtol=1e-5, atol=1e-7), row
        assert int(row[12]) == (1 if landed else 0), row
        assert int(row[13]) == sound, row
    # The table holds the edges: a touch from behind, both sound edges, a soft layer.
    assert any(int(r[0]) in (3, 6) for r in rows)
    assert any(np.float32(float(r[3])) == np.float32(0.7) for r in rows)
