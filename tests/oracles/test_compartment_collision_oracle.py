"""Checks the kit's body of a compartment collision database against numpy: downward rays
against a ray-triangle intersection of the generator's own mesh, and the body's box against the
mesh's extremes grown by the margin."""

import json
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import cdb  # noqa: E402

MARGIN = 0.01


def nearest_hits(vertices, triangles, origins, direction):
    """Möller-Trumbore for every ray against every triangle: the nearest t in [0, 1] and the
    triangles hit at that t (within a tolerance) per ray, t = inf where nothing is hit."""
    v = np.asarray(vertices, dtype=np.float64)
    t = np.asarray(triangles, dtype=np.int64)[:, :3]
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    e1, e2 = b - a, c - a
    d = np.asarray(direction, dtype=np.float64)
    p = np.cross(d, e2)
    det = np.einsum("ij,ij->i", e1, p)
    usable = np.abs(det) > 1e-12
    inv = np.where(usable, 1.0 / np.where(usable, det, 1.0), 0.0)
    o = np.asarray(origins, dtype=np.float64)[:, None, :] - a[None, :, :]
    u = np.einsum("rij,ij->ri", o, p) * inv
    q = np.cross(o, e1[None, :, :])
    w = np.einsum("j,rij->ri", d, q) * inv
    s = np.einsum("ij,rij->ri", e2, q) * inv
    eps = 1e-6
    hit = usable & (u >= -eps) & (w >= -eps) & (u + w <= 1 + eps) & (s >= 0) & (s <= 1)
    times = np.where(hit, s, np.inf)
    nearest = times.min(axis=1)
    return nearest, times


def test_downward_rays_and_bounds_match_numpy(physics_vectors):
    lines = physics_vectors("collision_database_rays.txt")
    description = json.loads(" ".join(lines[0][1:]))
    vertices, triangles = cdb.mesh(description)
    bounds = [float(x) for x in lines[1][1:]]
    v = np.asarray(vertices)
    expected = [v[:, 0].min() - MARGIN, v[:, 0].max() + MARGIN, v[:, 1].min() - MARGIN,
                v[:, 1].max() + MARGIN, v[:, 2].min() - MARGIN, v[:, 2].max() + MARGIN]
    assert np.allclose(bounds, expected, atol=1e-4), (bounds, expected)

    rays = [line for line in lines if line[0] == "ray"]
    assert len(rays) > 600
    origins = [[float(r[1]), float(r[2]), float(r[3])] for r in rays]
    z_from, z_to = float(rays[0][3]), float(rays[0][4])
    nearest, times = nearest_hits(vertices, triangles, origins, [0.0, 0.0, z_to - z_from])
    found_count = 0
    for index, ray in enumerate(rays):
        found, fraction, key = int(ray[5]), float(ray[6]), int(ray[7])
        if not np.isfinite(nearest[index]):
            assert found == 0, ray
            continue
        # A ray grazing the mesh's outer edge may go either way.
        x, y = origins[index][:2]
        on_edge = min(abs(x - v[:, 0].min()), abs(x - v[:, 0].max()),
                      abs(y - v[:, 1].min()), abs(y - v[:, 1].max())) < 1e-3
        if on_edge and not found:
            continue
        assert found == 1, ray
        found_count += 1
        assert abs(fraction - nearest[index]) < 1e-4, (ray, nearest[index])
        # The reported triangle is one that lies at the nearest hit.
        assert abs(times[index, key] - nearest[index]) < 1e-4, (ray, key)
    assert found_count > 300
