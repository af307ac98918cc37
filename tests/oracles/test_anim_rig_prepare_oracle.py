"""The rig preparation of the generated level (tools/datagen/rigs.py) against its NumPy model:
every point's bound position, rotation, direction bit and marker, the static rigs' normalised
rotations, and the world candidates of their entry points."""

import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import crc, rigs  # noqa: E402


def _standard_matrix(q):
    """The column-vector rotation matrix of (x, y, z, w)."""
    x, y, z, w = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def _rows(vectors, word):
    return [row for row in vectors("rig_prepare.txt") if row[0] == word]


def test_reference_joint_name_has_its_hash():
    assert crc.crc32(rigs.REFERENCE_JOINT) == rigs.REFERENCE_JOINT_HASH


def test_model_counts_match_the_stream():
    assert rigs.counts() == {"definitions": 2, "points": 6, "bound": 5, "collections": 2, "static": 3}
    assert rigs.frame_count(0.5) == 30 and rigs.frame_count(0.0083) == 0 and rigs.frame_count(float("nan")) == 0


def test_points_are_bound_as_the_model_says(anim_vectors):
    ours = _rows(anim_vectors, "point")
    model = rigs.prepared_points()
    assert len(ours) == len(model)
    for row, expected in zip(ours, model):
        assert int(row[1], 16) == expected["state"]
        assert int(row[3], 16) == expected["flags"], row
        assert int(row[4]) == expected["pose"], row
        position = np.array([float(v) for v in row[5:8]])
        rotation = np.array([float(v) for v in row[8:12]])
        assert np.allclose(position, expected["position"], atol=2e-5), (row, expected["position"])
        if expected["rows"] is None:
            assert np.allclose(rotation, expected["rotation"], atol=1e-6)
        else:
            # The quaternion whose (column-vector) matrix is the inverse's unit rotation rows.
            assert np.allclose(_standard_matrix(rotation), expected["rows"], atol=2e-5), row


def test_static_rigs_and_their_candidates(anim_vectors):
    rig_rows = _rows(anim_vectors, "rig")
    model = rigs.static_rigs()
    assert [int(r[1], 16) for r in rig_rows] == [m["name"] for m in model]
    points = {}
    for row in _rows(anim_vectors, "point"):
        if int(row[2]) == 0 and len(points) < 3:
            points[len(points)] = {"position": np.array([float(v) for v in row[5:8]]),
                                   "rotation": np.array([float(v) for v in row[8:12]])}
    candidates = _rows(anim_vectors, "candidate")
    assert len(candidates) == 3 * len(model)
    for row, expected in zip(rig_rows, model):
        position = np.array([float(v) for v in row[2:5]])
        rotation = np.array([float(v) for v in row[5:9]])
        assert np.allclose(position, expected["position"], atol=1e-6)
        assert np.allclose(rotation, expected["rotation"], atol=1e-6)
        mine = [c for c in candidates if int(c[1], 16) == expected["name"]]
        want = rigs.candidates(expected["position"], expected["rotation"], [points[i] for i in range(3)])
        for c, (wp, wq) in zip(mine, want):
            assert np.allclose([float(v) for v in c[3:6]], wp, atol=2e-5), c
            assert np.allclose([float(v) for v in c[6:10]], wq, atol=2e-5), c


def test_rotate_is_the_data_rotation_for_stored_records():
    """rotate(q, p) with the stored (w negated) quaternion turns p as the data's quaternion does."""
    Rotation = pytest.importorskip("scipy.spatial.transform").Rotation
    rng = np.random.default_rng(64)
    for _ in range(50):
        q = rng.normal(size=4)
        q /= np.linalg.norm(q)
        p = rng.normal(size=3)
        stored = rigs.stored_rotation(q).astype(float)
        assert np.allclose(rigs.rotate(stored, p), Rotation.from_quat(q).apply(p), atol=1e-5)
