"""Checks the irradiance volumes' evaluation against NumPy over generated one-sample,
two-sample and tree volumes: the nearest sample by brute force over every sample (not the
tree), the closest point of each of its triangles from the point's barycentric coordinates
and the three edges (not the region test), the first triangle holding the point or else the
closest one, the weighted sums of irradiance and direction, and the colour bytes weighed in
16.16 fixed point, wrapping when added to what the state held."""

import math

import numpy as np


def ints(words):
    return [int(w) for w in words]


def floats(words):
    return np.array([float(w) for w in words], dtype=np.float64)


def read(rows):
    volumes = {}
    points = []
    for row in rows:
        if row[0] == "sample":
            v, i = int(row[1]), int(row[2])
            position = floats(row[3:5])
            irradiance = floats(row[5:32])
            direction = floats(row[32:35])
            colour = ints(row[35:39])
            count = int(row[39])
            triangles = [tuple(ints(row[40 + 3 * t:43 + 3 * t])) for t in range(count)]
            samples = volumes.setdefault(v, [])
            assert i == len(samples)
            samples.append(dict(position=position, irradiance=irradiance, direction=direction,
                                colour=colour, triangles=triangles))
        else:
            assert row[0] == "point"
            points.append(row)
    return volumes, points


def barycentric(p, a, b, c):
    """(u, s, t) with p = u a + s b + t c."""
    m = np.array([[b[0] - a[0], c[0] - a[0]], [b[1] - a[1], c[1] - a[1]]])
    s, t = np.linalg.solve(m, p - a)
    return 1.0 - s - t, s, t


def closest_on_segment(p, a, b):
    ab = b - a
    t = np.clip(np.dot(p - a, ab) / np.dot(ab, ab), 0.0, 1.0)
    return a + t * ab


def triangle_weights(p, a, b, c):
    """Whether the triangle holds p, the weights of its closest point, the squared distance."""
    u, s, t = barycentric(p, a, b, c)
    if min(u, s, t) >= -1e-9:
        return True, (u, s, t), 0.0
    candidates = [closest_on_segment(p, a, b), closest_on_segment(p, b, c),
                  closest_on_segment(p, c, a)]
    q = min(candidates, key=lambda q: float(np.dot(q - p, q - p)))
    return False, barycentric(q, a, b, c), float(np.dot(q - p, q - p))


def area(a, b, c):
    return abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]))


def weighed_byte(byte, weight):
    weight = min(max(weight, 0.0), 1.0)
    return (byte * math.floor(weight * 65536.0)) >> 16


def expected_takes(samples, p, w):
    """The (sample, weight) pairs of the volume at p, the nearest sample (-1: no tree) and how
    the point was lit."""
    if len(samples) == 1:
        return [(samples[0], w)], -1, "one"
    if len(samples) == 2:
        a, b = samples[0]["position"], samples[1]["position"]
        t = float(np.clip(np.dot(p - a, b - a) / np.dot(b - a, b - a), 0.0, 1.0))
        return [(samples[0], w * (1.0 - t)), (samples[1], w * t)], -1, "two"
    distances = [float(np.dot(s["position"] - p, s["position"] - p)) for s in samples]
    nearest = int(np.argmin(distances))
    best = None
    for triangle in samples[nearest]["triangles"]:
        a, b, c = (samples[k]["position"] for k in triangle)
        if area(a, b, c) < 1e-6:
            continue
        inside, weights, d2 = triangle_weights(p, a, b, c)
        if inside:
            best, how = (triangle, weights), "inside"
            break
        if best is None or d2 < best_d2:
            best, best_d2, how = (triangle, weights), d2, "closest"
    if best is None:
        return [(samples[nearest], w)], nearest, "alone"
    triangle, weights = best
    return [(samples[k], w * weight) for k, weight in zip(triangle, weights)], nearest, how


def test_irradiance_volumes_match_numpy(render_vectors):
    volumes, points = read(render_vectors("irradiance_volumes.txt"))
    assert sorted(len(v) for v in volumes.values()) == [1, 2, 3, 12, 60, 255]
    assert len(points) == 400 * len(volumes)
    seen = {}
    for row in points:
        v = int(row[1])
        p = floats(row[2:4])
        w = float(row[4])
        replace = int(row[5]) == 1
        before_irradiance = floats(row[6:33])
        before_direction = floats(row[33:36])
        before_colour = ints(row[36:40])
        nearest = int(row[40])
        irradiance = floats(row[41:68])
        direction = floats(row[68:71])
        colour = ints(row[71:75])

        takes, expected_nearest, how = expected_takes(volumes[v], p, w)
        seen[how] = seen.get(how, 0) + 1
        assert nearest == expected_nearest, (v, p)
        want_irradiance = np.zeros(27) if replace else before_irradiance.copy()
        want_direction = np.zeros(3) if replace else before_direction.copy()
        want_colour = [0, 0, 0, 0] if replace else list(before_colour)
        for sample, weight in takes:
            want_irradiance += sample["irradiance"] * weight
            want_direction += sample["direction"] * weight
            for c in range(4):
                want_colour[c] = (want_colour[c] + weighed_byte(sample["colour"][c], weight)) % 256
        assert np.allclose(irradiance, want_irradiance, rtol=1e-4, atol=2e-4), (v, p, w)
        assert np.allclose(direction, want_direction, rtol=1e-4, atol=2e-4), (v, p, w)
        # A weight at a 1/65536 step may floor either way in single precision.
        for got, want in zip(colour, want_colour):
            assert (got - want) % 256 in (0, 1, 255), (v, p, w, colour, want_colour)
    # Every way of lighting a point was taken, the tree's both ways many times.
    assert seen["one"] == 400 and seen["two"] == 400 and seen["alone"] > 0, seen
    assert seen["inside"] > 100 and seen["closest"] > 100, seen
