"""Checks the world update's physics sub-step count and length against NumPy float32."""

import numpy as np


def test_substeps_match_float32(object_vectors):
    rows = object_vectors("world_update_substeps.txt")
    assert len(rows) > 500
    f = np.float32
    for dt_text, count_text, seconds_text in rows:
        dt = f(float(dt_text))
        count = int(dt * f(0.41708377) + f(1.0))
        seconds = (dt / f(count)) * f(0.016683351)
        assert int(count_text) == count, dt_text
        assert f(float(seconds_text)) == seconds, dt_text
