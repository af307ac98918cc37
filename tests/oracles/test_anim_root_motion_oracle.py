"""Root motion of a clip task (advances through the clip's end, seeks and samples) against
tools/datagen/rootmotion.py, whose quaternion conventions are checked against SciPy."""

import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import animeval, rootmotion  # noqa: E402


def test_the_quaternion_conventions_agree_with_scipy():
    Rotation = pytest.importorskip("scipy.spatial.transform").Rotation
    rng = np.random.default_rng(53)
    for _ in range(200):
        p = rng.normal(size=4)
        q = rng.normal(size=4)
        p /= np.linalg.norm(p)
        q /= np.linalg.norm(q)
        ours = rootmotion.quat_product(p, q)
        theirs = (Rotation.from_quat(p) * Rotation.from_quat(q)).as_quat()
        assert np.allclose(ours, theirs, atol=1e-9) or np.allclose(ours, -theirs, atol=1e-9)
        assert np.allclose(rootmotion.quat_matrix(q), Rotation.from_quat(q).as_matrix(), atol=1e-9)
        # The inverse is over the squared norm: a doubled q has half the unit inverse.
        inverse = 2.0 * rootmotion.quat_inverse(2.0 * q)
        theirs = Rotation.from_quat(q).inv().as_quat()
        assert np.allclose(inverse, theirs, atol=1e-9) or np.allclose(inverse, -theirs, atol=1e-9)


def _clip_root(row):
    frames = [int(f) for f in row[1].split(",")]
    duration = float(row[2])
    rotation = animeval.parse_channel(row[3], row[4])
    translation = animeval.parse_channel("Kesta::Character::F3Channel", row[5])

    def root_at(t):
        t = min(float(t), duration)
        i0, i1, f = animeval.locate(frames, np.float32(t))
        p = np.asarray(translation.evaluate(t, i0, i1, f), dtype=np.float64)[:3]
        q = np.asarray(rotation.evaluate(t, i0, i1, f), dtype=np.float64)
        return p, q

    return root_at, duration


def test_root_motion_of_advance_seek_and_sample(anim_vectors):
    rows = anim_vectors("anim_root_motion.txt")
    assert rows[0][0] == "clip"
    root_at, duration = _clip_root(rows[0])
    # The stored path: a line along x (2 per second) and a turn about z (90 degrees a second).
    for t in (0.0, 0.25, 0.5, 1.0):
        p, q = root_at(t)
        assert abs(p[0] - 2 * t) < 1e-5
        assert abs(rootmotion.heading_of(q) - np.pi / 2 * t) < 2e-3
    model = rootmotion.ClipRootMotion(root_at, duration)
    wrapped = 0
    for row in rows[1:]:
        op = row[1]
        a, b = float(row[2]), float(row[3])
        ours = np.array([float(v) for v in row[4:17]])  # D', dQ, motion, heading
        before = model.local
        if op == "advance":
            moved, dq = model.advance(a)
            wrapped += model.local < before
        elif op == "seek":
            moved, dq, motion, heading = model.seek(a, b)
        else:
            moved, dq, motion, heading = model.sample(a, b)
        assert np.allclose(ours[0:3], moved, atol=2e-4), (row, moved)
        assert np.allclose(ours[3:7], dq, atol=2e-4), (row, dq)
        if op != "advance":
            assert np.allclose(ours[7:10], motion, atol=1e-5), row
            assert abs(ours[10] - heading) < 1e-4, row
    assert wrapped >= 2
