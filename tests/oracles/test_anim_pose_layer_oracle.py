"""Additive and difference layers of poses against NumPy: rotation base x layer (or base x
inverse(layer), the inverse over the squared norm), translation base + layer (or - layer)."""

import pathlib
import sys

import numpy as np

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import rootmotion  # noqa: E402


def test_additive_and_difference_layers(anim_vectors):
    rows = anim_vectors("anim_pose_layers.txt")
    kinds = set()
    for row in rows:
        assert row[0] == "layer"
        v = np.array([float(x) for x in row[2:]])
        base_q, base_t, layer_q, layer_t, ours_q, ours_t = v[0:4], v[4:7], v[7:11], v[11:14], v[14:18], v[18:21]
        if row[1] == "additive":
            q = rootmotion.quat_product(base_q, layer_q)
            t = base_t + layer_t
        else:
            q = rootmotion.quat_product(base_q, rootmotion.quat_inverse(layer_q))
            t = base_t - layer_t
        scale = max(1.0, float(np.abs(q).max()))
        assert np.allclose(ours_q, q, atol=1e-5 * scale), row
        assert np.allclose(ours_t, t, atol=1e-5), row
        kinds.add(row[1])
    assert kinds == {"additive", "difference"}
