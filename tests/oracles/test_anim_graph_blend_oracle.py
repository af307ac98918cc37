"""The graph instance's blend-back of a partial layer and its frame heading against NumPy and
SciPy: the pelvis of the generated graph bank's clips is held at 0 (GRAPH_A) and 0.8 rad about
z (GRAPH_B, on the default layer), so the pelvis under a GRAPH_A layer of weight w is
nlerp(B, identity, w) while the layer is active, and B while it fades out (it is not advanced)."""

import math

import numpy as np
import pytest


def _nlerp(saved, new, w):
    r = saved + (new - saved) * w if saved @ new > 0 else saved - (new + saved) * w
    return r / np.linalg.norm(r)


def test_partial_layer_blend_back_and_heading(anim_vectors):
    Rotation = pytest.importorskip("scipy.spatial.transform").Rotation
    rows = anim_vectors("anim_graph_blend.txt")
    identity = np.array([0.0, 0.0, 0.0, 1.0])
    b_pelvis = np.array([0.0, 0.0, math.sin(0.4), math.cos(0.4)])
    weights = []
    for row in rows:
        active = int(row[1])
        values = np.array([float(v) for v in row[2:]])
        w, pelvis, offset, root, heading = values[0], values[1:5], values[5:8], values[8:12], values[12]
        weights.append(w)
        expected = _nlerp(b_pelvis, identity, w) if active and w > 0 else b_pelvis
        # The stored quaternions are 16-bit.
        assert np.allclose(pelvis, expected, atol=2e-4) or np.allclose(pelvis, -expected, atol=2e-4), (w, pelvis)
        assert np.allclose(offset, [0, 0, 1.0], atol=1e-5)
        x = Rotation.from_quat(root).apply([1.0, 0.0, 0.0])
        assert abs(heading - math.atan2(x[1], x[0])) < 1e-5, (root, heading)
    # The layer faded in from 0 at 8 per second and out from full after its deactivation.
    assert weights[0] < 1.0 and max(weights) == 1.0 and weights[-1] == 0.0
    assert any(0.0 < w < 1.0 for w in weights[12:])
    # GRAPH_B's root turns: the heading of its frames is not 0.
    assert any(abs(h) > 1e-3 for h in (float(r[-1]) for r in rows))
