"""The turn back toward the aim point against numpy, in double precision, from the rule alone:
A = aim point - position (unit, length d); nothing under 1.5 or past 18; weight 1, ramped up
from 1.5 to 5 and down from 14 to 18; the yaw turns by acos(H . F) x w toward the horizontal
aim H when the target's horizontal direction favours H over the forward F, and the pitch by
acos(A . V) x w, V the horizontal aim raised by the pitch, when that brings V's height nearer
the target's, clamped to +-85 degrees.
"""

import numpy as np

LIMIT = 1.48353


def _unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def _expected(position, yaw, pitch, target, aim):
    """The yaw and pitch after the turn, and the smallest margin of a decision taken."""
    a = aim - position
    d = np.linalg.norm(a)
    margins = [abs(d - 1.5), abs(d - 18.0)]
    if d < 1.5 or d > 18.0:
        return yaw, pitch, min(margins)
    a = a / d
    w = 1.0
    if d < 5.0:
        w = (d - 1.5) * 0.2857143
    elif d > 14.0:
        w = (18.0 - d) * 0.25
    margins += [abs(d - 5.0), abs(d - 14.0)]
    h = _unit(np.array([a[0], a[1], 0.0]))
    t = _unit(target - position)
    f = np.array([-np.sin(yaw), np.cos(yaw), 0.0])
    c = h @ f
    th = _unit(np.array([t[0], t[1], 0.0]))
    margins += [abs(th @ h - th @ f)]
    if c < 0.999999 and th @ h > th @ f:
        angle = np.arccos(np.clip(c, -1, 1)) * w
        if f[0] * h[1] - f[1] * h[0] < 0:
            angle = -angle
        yaw += angle
    v = _unit(np.array([h[0] * np.cos(pitch), h[1] * np.cos(pitch), np.sin(pitch)]))
    cv = a @ v
    margins += [abs(abs(v[2] - t[2]) - abs(a[2] - t[2])), abs(v[2] - a[2])]
    if cv < 0.999999 and abs(v[2] - t[2]) > abs(a[2] - t[2]):
        angle = np.arccos(np.clip(cv, -1, 1)) * w
        if v[2] > a[2]:
            angle = -angle
        pitch = float(np.clip(pitch + angle, -LIMIT, LIMIT))
    return yaw, pitch, min(margins)


def test_the_turn_toward_the_aim_point(player_vectors):
    lines = [line for line in player_vectors("player_aim.txt") if line[0] == "track"]
    assert len(lines) == 200
    checked = turned = 0
    for line in lines:
        v = np.array([float(x) for x in line[1:]], dtype=np.float64)
        position, yaw, pitch, target, aim = v[0:3], v[3], v[4], v[5:8], v[8:11]
        got_yaw, got_pitch = v[11], v[12]
        want_yaw, want_pitch, margin = _expected(position, yaw, pitch, target, aim)
        # Single precision may decide a case that sits on a threshold either way.
        if margin < 1e-4:
            continue
        checked += 1
        turned += int(abs(want_yaw - yaw) > 1e-6 or abs(want_pitch - pitch) > 1e-6)
        assert abs(got_yaw - want_yaw) < 2e-4, line
        assert abs(got_pitch - want_pitch) < 2e-4, line
    assert checked > 150
    assert turned > 50
