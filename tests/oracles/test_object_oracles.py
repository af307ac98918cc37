"""Checks the object layer's transform math, its float-to-integer conversion and both
attachment modes against NumPy."""

import numpy as np
import pytest

INT32_MIN = -(2 ** 31)


def matrix(words):
    return np.array([float(w) for w in words], dtype=np.float64).reshape(4, 4)


def axis_angle(axis, angle):
    """Rodrigues' rotation for row vectors: v' = v R turns v by +angle about the axis."""
    x, y, z = axis
    k = np.array([[0.0, -z, y], [z, 0.0, -x], [-y, x, 0.0]])
    r3 = np.eye(3) + np.sin(angle) * k + (1.0 - np.cos(angle)) * (k @ k)
    r = np.eye(4)
    r[:3, :3] = r3.T  # column-vector form transposed
    return r


def turn_in_place(start, r):
    out = start.copy()
    out[3, :3] = 0.0
    out = r @ out
    out[3, :3] = start[3, :3]
    return out


UNIT = {"x": (1.0, 0.0, 0.0), "y": (0.0, 1.0, 0.0), "z": (0.0, 0.0, 1.0)}


def test_rotations_match_rodrigues(object_vectors):
    rows = object_vectors("object_rotations.txt")
    assert len(rows) > 1000
    for row in rows:
        kind = row[0]
        if kind == "axis":
            axis, angle = [float(v) for v in row[1:4]], float(row[4])
            assert np.allclose(matrix(row[5:21]), axis_angle(axis, angle), atol=2e-6), row[:5]
        elif kind in UNIT:
            angle = float(row[1])
            assert np.allclose(matrix(row[2:18]), axis_angle(UNIT[kind], angle), atol=2e-6), row[:2]
        elif kind.startswith("local"):
            angle = float(row[1])
            start, turned = matrix(row[2:18]), matrix(row[18:34])
            expected = turn_in_place(start, axis_angle(UNIT[kind[-1]], -angle))
            assert np.allclose(turned, expected, atol=5e-5), row[:2]
        elif kind == "about":
            axis, angle = [float(v) for v in row[1:4]], float(row[4])
            start, turned = matrix(row[5:21]), matrix(row[21:37])
            assert np.allclose(turned, turn_in_place(start, axis_angle(axis, angle)), atol=5e-5)
        else:
            pytest.fail(f"unknown row {kind}")


def float_to_int(x):
    x = np.float32(x)
    with np.errstate(invalid="ignore"):
        bias = np.float32(0.499999)
        biased = np.float32(x - bias) if x >= 0 else np.float32(x + bias)
    if not (-2.0 ** 31 <= biased < 2.0 ** 31):
        return INT32_MIN
    return int(np.rint(biased))  # ties to even, as the processor's default rounding


def test_float_to_int_against_float32(object_vectors):
    rows = object_vectors("object_float_to_int.txt")
    assert len(rows) > 4000
    named = {0.4999995: 0, 2.5: 2, -1.9999995: -2, 2.0 ** 31: INT32_MIN}
    seen = set()
    for bits, result in rows:
        x = np.frombuffer(int(bits, 16).to_bytes(4, "little"), dtype=np.float32)[0]
        assert int(result) == float_to_int(x), f"{x!r} ({bits})"
        if np.isnan(x):
            assert int(result) == INT32_MIN
            seen.add("nan")
        for value, expected in named.items():
            if x == np.float32(value):
                assert int(result) == expected, value
                seen.add(value)
    assert seen == set(named) | {"nan"}


def attached_world(mode, parent, local):
    if mode == 1:
        world = local.copy()
        world[3, :3] = (np.append(local[3, :3], 1.0) @ parent)[:3]
        return world
    return local @ parent


def rigid_inverse(m):
    inv = np.eye(4)
    inv[:3, :3] = m[:3, :3].T
    inv[3, :3] = -m[3, :3] @ m[:3, :3].T
    return inv


def test_attachment_modes_and_the_orbit(object_vectors):
    rows = object_vectors("object_attachment.txt")
    orbit_positions = []
    for row in rows:
        kind, mode = row[0], int(row[1])
        a, b, c = matrix(row[2:18]), matrix(row[18:34]), matrix(row[34:50])
        if kind == "orbit":
            parent, local, world = a, b, c
            assert np.allclose(world, attached_world(mode, parent, local), atol=1e-4)
            if mode == 1:
                assert np.array_equal(world[:3, :3], local[:3, :3]), "mode 1 keeps its own axes"
                orbit_positions.append(world[3, :3])
        else:
            parent, world, local = a, b, c
            assert np.allclose(attached_world(mode, parent, local), world, atol=2e-4)
            if mode != 1:
                assert np.allclose(local, world @ rigid_inverse(parent), atol=2e-4)
    # The mode-1 child circles the parent's vertical axis at a constant height and radius.
    pivot = np.array([3.0, -1.0])
    radii = [np.linalg.norm(p[:2] - pivot) for p in orbit_positions]
    heights = [p[2] for p in orbit_positions]
    assert len(radii) == 24
    assert np.ptp(radii) < 1e-3 and np.ptp(heights) < 1e-4
