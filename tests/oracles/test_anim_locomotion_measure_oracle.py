"""The measures of the locomotion states (duration, path length, turn, arm lengths, headings and
segment frame) against the clips' root paths as tools/datagen/anim.py writes them: keys every
second frame, linear between keys, sampled at 30 a second and measured by the rules of the
state table, in double precision."""

import math
import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import anim, crc  # noqa: E402

TWO_PI = 2.0 * math.pi
MOVE, TURN, LINEAR_START, LINEAR_END, ENTRY, EXIT = 4, 1, 2, 3, 6, 7


def wrap(a):
    a = math.fmod(a, TWO_PI)
    if a < 0.0:
        a += TWO_PI
    return 0.0 if a >= TWO_PI else a


def heading_of(v):
    """The heading of a planar direction: (-sin h, cos h) is its unit vector; (0, 0) gives 0."""
    if v[0] == 0.0 and v[1] == 0.0:
        return 0.0
    return wrap(math.atan2(-v[0], v[1]))


def root_samples(kind, duration, length, turn, scale):
    """(x, y, heading) at each of the 30-a-second samples of the keyed clip."""
    last = int(round(duration / anim.SECONDS_PER_FRAME))
    frames = list(range(0, last + 1, 2))
    if frames[-1] != last:
        frames.append(last)
    key_times = np.array([f * anim.SECONDS_PER_FRAME for f in frames])
    keys = np.array([anim.clip_root_path(kind, duration, length, turn, t) for t in key_times])
    n = int(np.float32(duration) * np.float32(29.999998) + np.float32(0.5)) + 1
    times = np.array([np.float32(i) * np.float32(0.033333335) for i in range(n)], dtype=np.float64)
    times = np.minimum(times, key_times[-1])
    x = np.interp(times, key_times, keys[:, 0]) * scale
    y = np.interp(times, key_times, keys[:, 1]) * scale
    h = np.array([wrap(a) for a in np.interp(times, key_times, keys[:, 2])])
    return x, y, h


def frame_inverse(x_point, origin, y_point):
    m = np.array([[x_point[0] - origin[0], x_point[1] - origin[1], 0, 0],
                  [y_point[0] - origin[0], y_point[1] - origin[1], 0, 0],
                  [0, 0, 1, 0],
                  [origin[0], origin[1], 0, 1]], dtype=np.float64)
    if abs(np.linalg.det(m)) < 1e-12:
        return np.eye(4)
    return np.linalg.inv(m)


def crossing(p, hp, q, hq, margin=0.001, reach=10.0):
    """Where the two 20-unit heading lines through p and q cross inside both, else None."""
    dp = np.array([-math.sin(hp), math.cos(hp)]) * reach
    dq = np.array([-math.sin(hq), math.cos(hq)]) * reach
    a0, b0 = np.array(p) - dp, np.array(q) - dq
    ea, eb = 2 * dp, 2 * dq
    den = ea[0] * eb[1] - ea[1] * eb[0]
    if abs(den) < 1e-12:
        return None
    w = b0 - a0
    s = (w[0] * eb[1] - w[1] * eb[0]) / den
    t = (w[0] * ea[1] - w[1] * ea[0]) / den
    if not (margin <= s <= 1 - margin and margin <= t <= 1 - margin):
        return None
    return a0 + s * ea


def expected_measures(kind, side, angle_class, clip, scale):
    _, clip_kind, duration, length, turn = clip
    x, y, h = root_samples(clip_kind, duration, length, turn, scale)
    out = {"duration": duration,
           "path": float(np.sum(np.hypot(np.diff(x), np.diff(y)))),
           "turn": 0.0, "before": 0.0, "after": 0.0, "start": 0.0, "end": 0.0, "frame": np.eye(4)}
    first, last = np.array([x[0], y[0]]), np.array([x[-1], y[-1]])
    if MOVE <= kind <= EXIT:
        d = last - first
        size = float(np.hypot(*d))
        u = d / size if size > 0 else d
        a = heading_of(u)
        out["start"], out["end"] = wrap(a + math.pi / 2), wrap(a + math.pi)
        out["frame"] = frame_inverse(first, last, last + np.array([u[1], -u[0]]))
        if kind == ENTRY:
            out["after"] = size
        if kind == EXIT:
            out["before"] = size
    elif TURN <= kind <= LINEAR_END:
        h0, h1 = h[0], h[-1]
        if kind == TURN:
            X, Y = first, last
            O = crossing(first, h0, last, h1)
            if O is None:
                O = last + 10.0 * np.array([-math.sin(h1), math.cos(h1)])
        else:
            a = wrap(heading_of(last - first) + math.pi / 2)
            if (kind == LINEAR_START and side == 0) or (kind == LINEAR_END and side == 1):
                a = wrap(a + math.pi)
            step = np.array([-math.sin(a), math.cos(a)])
            if kind == LINEAR_START:
                O, X, Y = first, first + step, last
            else:
                O, X, Y = last, first, last + step
        out["before"] = float(np.hypot(*(O - X)))
        out["after"] = float(np.hypot(*(Y - O)))
        out["start"], out["end"] = h0, h1
        if angle_class == 0:
            delta = wrap(h1) - wrap(h0)
            if delta < 0:
                delta += TWO_PI
            if delta > math.pi:
                delta -= TWO_PI
            out["turn"] = delta
        else:
            out["turn"] = -math.pi if side == 1 else math.pi
        out["frame"] = frame_inverse(X, O, Y)
    return out


def angle_gap(a, b):
    d = abs(a - b) % TWO_PI
    return min(d, TWO_PI - d)


def test_the_measures_of_every_state_at_both_scales(anim_vectors):
    clips = {crc.crc32(c[0]): c for c in anim.LOCOMOTION_CLIPS}
    rows = anim_vectors("locomotion_measures.txt")
    scales = sorted({float(r[0]) for r in rows})
    assert len(scales) == 2 and scales[0] == 1.0 and abs(scales[1] - 1.092) < 1e-6
    seen = set()
    for row in rows:
        scale = float(row[0])
        name = int(row[1], 16)
        kind, gait, side, angle_class = (int(v) for v in row[2:6])
        got = [float(v) for v in row[6:13]]
        frame = np.array([float(v) for v in row[13:29]]).reshape(4, 4)
        clip = clips[name]
        want = expected_measures(kind, side, angle_class, clip, scale)
        label = f"{clip[0]} kind {kind} scale {scale}"
        assert got[0] == pytest.approx(want["duration"], abs=1e-6), label
        assert got[1] == pytest.approx(want["path"], rel=2e-3, abs=2e-3), label
        assert angle_gap(got[2], want["turn"]) < 2e-3, label
        assert got[3] == pytest.approx(want["before"], rel=2e-3, abs=2e-3), label
        assert got[4] == pytest.approx(want["after"], rel=2e-3, abs=2e-3), label
        assert angle_gap(got[5], want["start"]) < 2e-3, label
        assert angle_gap(got[6], want["end"]) < 2e-3, label
        assert np.allclose(frame, want["frame"], atol=5e-3, rtol=5e-3), (label, frame, want["frame"])
        seen.add((kind, scale))
    # Moves, turns, starts and ends were all measured, at both scales.
    assert {k for k, _ in seen} >= {MOVE, TURN, LINEAR_START, LINEAR_END}


def test_run_and_walk_give_the_tables_speeds():
    """RUN covers 4.0 in 0.8 s and WALK 1.6 in 1.0 s along +y: 5.0 and 1.6 a second."""
    for name, speed, half in (("RUN", 5.0, 2.0), ("WALK", 1.6, 0.8)):
        clip = next(c for c in anim.LOCOMOTION_CLIPS if c[0] == name)
        for scale in (1.0, 1.092):
            m = expected_measures(MOVE, 0, 0, clip, scale)
            assert m["path"] / m["duration"] == pytest.approx(speed * scale, rel=1e-6)
            assert m["path"] / 2 == pytest.approx(half * scale, rel=1e-6)
