"""The squad evaluators' component scores and gates, written again in NumPy single precision
from their description: the health ramp (0 at or below 0.45, 1 at 1, 1.8181818 h - 0.81818175
between; nobody counted 0), the damage ramp of raw health (0 at 0.6, 1 at 0, 1 - 1.6666666 m;
nobody counted 1), the enemy odds of the ratio (1 at or below 0.5, 0 at 2, 1.3333334 -
0.6666667 r; a squad of no member 0 with any enemy, else 1), friendly presence (0.2 a member,
at most 1, 0 for team 3), the near-player trapezoid (dPM = |P - M|^2 + 25; 0 when the target is
farther from M; far end 226 below 225; 0, 9, 225, dPM), and the five gates."""

import numpy as np

f32 = np.float32


def health(h, counted):
    if counted <= 0 or h <= f32(0.45):
        return f32(0)
    if h >= f32(1):
        return f32(1)
    return f32(f32(f32(1.8181818) * h) - f32(0.81818175))


def damage(m, counted):
    if counted <= 0:
        return f32(1)
    if m >= f32(0.6):
        return f32(0)
    if m <= f32(0):
        return f32(1)
    return f32(f32(1) - f32(f32(1.6666666) * m))


def odds(enemies, members):
    if members <= 0:
        return f32(0) if enemies > 0 else f32(1)
    r = f32(enemies / f32(members))
    if r >= f32(2):
        return f32(0)
    if r <= f32(0.5):
        return f32(1)
    return f32(f32(1.3333334) - f32(f32(0.6666667) * r))


def friendly(count, team_three):
    if team_three or count <= 0:
        return f32(0)
    if count >= 5:
        return f32(1)
    return f32(f32(0.2) * f32(count))


def dist2(a, b):
    d = (a - b).astype(f32)
    return f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))


def trapezoid(x, a, b, c, d):
    if x <= a or x >= d:
        return f32(0)
    if b <= x <= c:
        return f32(1)
    if x < b:
        return f32(f32(x - a) / f32(b - a))
    return f32(f32(d - x) / f32(d - c))


def near_player(p, m, t):
    dpm = f32(dist2(p, m) + f32(25))
    if dist2(t, m) > dpm:
        return f32(0)
    dpt = dist2(p, t)
    if dpm < f32(225):
        dpm = f32(226)
    return trapezoid(dpt, f32(0), f32(9), f32(225), dpm)


def gates(single, mode, mission, team, override, tactical):
    deathmatch = mode in (1, 2)
    a = True
    b = single and mission and team != 2 and tactical
    c = (not (mission and team == 2 and not override)) if single else deathmatch
    d = (single or deathmatch) and not (team != 3 and mission and not override) and tactical
    e = single and not (mission and team == 1 and not override) and not deathmatch and tactical
    return [int(x) for x in (a, b, c, d, e)]


def close(a, b):
    return abs(float(a) - float(b)) <= 2e-6


def test_squad_scores_and_gates_match_numpy(ai_vectors):
    lines = ai_vectors("squad_scores.txt")
    seen = {}
    trapezoid_parts = set()
    for line in lines:
        kind, v = line[0], line[1:]
        seen[kind] = seen.get(kind, 0) + 1
        if kind == "health":
            h, counted = f32(v[0]), int(v[1])
            assert close(health(h, counted), f32(v[2])), line
            assert close(damage(h, counted), f32(v[3])), line
        elif kind == "odds":
            assert close(odds(f32(v[0]), int(v[1])), f32(v[2])), line
        elif kind == "friendly":
            assert close(friendly(f32(v[0]), int(v[1]) != 0), f32(v[2])), line
        elif kind == "near":
            x = np.array(v[:9], dtype=f32)
            expected = near_player(x[0:3], x[3:6], x[6:9])
            assert close(expected, f32(v[9])), line
            trapezoid_parts.add(0 if expected == 0 else 1 if expected == 1 else 2)
        elif kind == "gates":
            inputs = [int(s) for s in v[:6]]
            single, mode, mission, team, override, tactical = inputs
            assert gates(single != 0, mode, mission != 0, team, override != 0, tactical != 0) == \
                [int(s) for s in v[6:11]], line
        else:
            raise AssertionError(f"unknown line {line}")
    assert seen.get("gates") == 2 * 4 * 2 * 4 * 2 * 2
    assert seen.get("near", 0) >= 100
    assert trapezoid_parts == {0, 1, 2}, "every part of the trapezoid was reached"
