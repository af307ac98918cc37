"""Checks the shape instances' texture matrices against NumPy: the key (or the blend of two keys)
turned into T(u, v, 0) T(-c) S(us, vs, 1) R T(c) for row vectors, c the texture's centre, R a
turn about z, then about its own y, then about its own x."""

import numpy as np


def translation(x, y, z):
    m = np.eye(4)
    m[3, :3] = (x, y, z)
    return m


def scale(x, y, z):
    return np.diag([x, y, z, 1.0])


def turn(axis, angle):
    """The rotation matrix of a turn by angle about a unit axis, for row vectors (v' = v R)."""
    c, s = np.cos(angle), np.sin(angle)
    m = np.eye(4)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    m[i, i], m[i, j], m[j, i], m[j, j] = c, s, -s, c
    return m


def texture_matrix(key):
    u, v, us, vs, ax, ay, az = key
    # A turn about the frame's own axis comes before the frame's rotation; the engine's local
    # turns go the other way round their axis (as test_object_oracles pins them).
    rotation = turn("x", -ax) @ turn("y", -ay) @ turn("z", az)
    centre = translation(-0.5, -0.5, -0.5) @ scale(us, vs, 1.0) @ rotation @ translation(0.5, 0.5, 0.5)
    return translation(u, v, 0.0) @ centre


def test_texture_matrices_match_numpy(object_vectors):
    rows = object_vectors("texture_matrices.txt")
    assert len(rows) == 400
    blended = 0
    for row in rows:
        values = [float(w) for w in row]
        blend = int(row[0]) == 1
        a, b, t = np.array(values[1:8]), np.array(values[8:15]), values[15]
        got = np.array(values[16:32]).reshape(4, 4)
        key = a + (b - a) * t if blend else a
        blended += blend
        assert np.allclose(got, texture_matrix(key), atol=2e-5), row[:16]
    assert 0 < blended < len(rows)
