"""Checks keyframe tracks (key expansion, linear and Catmull-Rom positions, slerped rotations)
against a NumPy float32 reading of the same generated blocks, decoded here from their bytes."""

import numpy as np

F = np.float32
ROTATION_BASE = 111


def expand(words, base):
    """Packed i16 values: exponent field e + base, mantissa m << 12 | m << 1."""
    w = words.astype(np.uint32)
    bits = ((w & 0x8000) << 16) | ((((w >> 11) & 0xF) + base) << 23) | ((w & 0x7FF) << 12) \
        | ((w & 0x7FF) << 1)
    return bits.astype(np.uint32).view(np.float32)


def decode(block):
    """Positions (n x 3) and rotations (n x 4, x y z w) of every stored key, lead-in first."""
    count = int(np.frombuffer(block, "<u4", 1, 8)[0])
    code, base = block[13], block[14]
    if code == 2:
        words = np.frombuffer(block, "<u2", count * 7, 16).reshape(count, 7)
        positions = expand(words[:, :3], base)
        wxyz = expand(words[:, 3:], ROTATION_BASE)
        wxyz = (wxyz / np.sqrt(np.sum(wxyz.astype(np.float64) ** 2, axis=1))[:, None]).astype(F)
    else:
        values = np.frombuffer(block, "<f4", count * 8, 16).reshape(count, 8)
        positions, wxyz = values[:, :3], values[:, 4:]
    return positions, np.concatenate([wxyz[:, 1:], wxyz[:, :1]], axis=1), count - 4


def slerp(a, b, t):
    """From b (t = 0) to a (t = 1) along the shorter arc; linear weights when nearly equal."""
    d = F(np.dot(a.astype(np.float64), b))
    if d < 0:
        a, d = -a, -d
    if F(1) - d <= F(0.0005):
        wb, wa = F(1) - t, t
    else:
        theta = np.arccos(np.float64(d))
        wb = np.sin((1 - t) * theta) / np.sin(theta)
        wa = np.sin(t * theta) / np.sin(theta)
    return (b * wb + a * wa).astype(F)


def evaluate(positions, rotations, frames, time):
    key = lambda i: min(max(i, -2), frames + 1) + 2  # noqa: E731
    t = max(F(time), F(0)) if np.isfinite(time) else F(0)
    if t >= frames:
        return positions[key(frames)], positions[key(frames)], rotations[key(frames)]
    i = int(t)
    u = F(t - F(i))
    p0, p1, p2, p3 = (positions[key(i + k)].astype(np.float64) for k in (-1, 0, 1, 2))
    linear = p1 + (p2 - p1) * u
    spline = 0.5 * ((-p0 + 3 * p1 - 3 * p2 + p3) * u ** 3 + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u ** 2
                    + (p2 - p0) * u + 2 * p1)
    return linear, spline, slerp(rotations[key(i + 1)], rotations[key(i)], u)


def test_tracks_match_the_float32_reading(object_vectors):
    rows = object_vectors("anim_tracks.txt")
    blocks = evals = 0
    for row in rows:
        if row[0] == "block":
            positions, rotations, frames = decode(bytes.fromhex(row[1]))
            blocks += 1
        elif row[0] == "key":
            index = int(row[1])
            at = min(max(index, -2), frames + 1) + 2
            got = np.array([float(v) for v in row[2:]], dtype=F)
            assert np.allclose(got[:3], positions[at], rtol=1e-6, atol=0), row
            assert np.allclose(got[3:], rotations[at], atol=2e-7), row
        elif row[0] == "eval":
            values = np.array([float(v) for v in row[1:]], dtype=np.float64)
            linear, spline, rotation = evaluate(positions, rotations, frames, F(values[0]))
            scale = max(1.0, float(np.max(np.abs(positions))))
            assert np.allclose(values[1:4], linear, atol=scale * 2e-6), row
            assert np.allclose(values[4:7], spline, atol=scale * 8e-6), row
            assert np.allclose(values[7:11], rotation, atol=5e-6), row
            evals += 1
    assert blocks == 12 and evals == 12 * 60
