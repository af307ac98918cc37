"""The game functions' arithmetic, computed again in NumPy's float32 from the formulas as the
bindings' description states them (each operation rounded to single precision, in the order
written there): the avatar body's forward, backward and strafing blends of its movement angle,
the peek held within the lean's limit and the horizontal speed; a player's head turn and look,
strafe, hit reaction, and look and turn speed, whose curve end m is the Bernstein form's value
at t = 1 (a construction of its own, not the server's repeated interpolation); the state a
script's number chooses, from Python's own reading of the literal; and the target-below test
in double precision."""

import math

import numpy as np

f32 = np.float32
HALF_PI = f32(1.5707964)
PI = f32(3.1415927)
TWO_PI = f32(6.2831855)


def _clamp(v, lo, hi):
    return lo if v < lo else (hi if v > hi else v)


def _forward(a):
    return (_clamp(a, -HALF_PI, HALF_PI) + HALF_PI) * f32(0.31830987)


def _backward(a):
    turned = a + PI
    if turned > PI:
        turned = turned - TWO_PI
    return _forward(turned)


def _strafing(a):
    return _clamp(a * f32(0.15915494) + f32(0.5), f32(0.0), f32(1.0))


def _peek(p, lean):
    limit = f32(1.0)
    if lean < f32(-0.5):
        limit = lean + f32(1.5)
    elif lean > f32(0.5):
        limit = f32(1.5) - lean
    return _clamp(p, -limit, limit)


def _floats(line, start, count):
    return [f32(float(v)) for v in line[start:start + count]]


def test_the_avatar_bodys_blends_peek_and_speed(ai_vectors):
    lines = ai_vectors("lua_avatar_blends.txt")
    kinds = {line[0] for line in lines}
    assert kinds == {"angle", "peek", "speed"}
    for line in lines:
        if line[0] == "angle":
            a, fwd, bck, strafe = _floats(line, 1, 4)
            assert fwd == _forward(a), line
            assert bck == _backward(a), line
            assert strafe == _strafing(a), line
            assert f32(0.0) <= fwd <= f32(1.0000001) and f32(0.0) <= bck <= f32(1.0000001)
        elif line[0] == "peek":
            p, lean, got = _floats(line, 1, 3)
            assert got == _peek(p, lean), line
        else:
            vx, vy, got = _floats(line, 1, 3)
            assert got == np.sqrt(vx * vx + vy * vy) * f32(59.94), line
    # The description's own examples.
    assert _forward(f32(0.0)) == f32(0.5) and _forward(HALF_PI) == f32(1.0)
    assert _backward(PI) == f32(0.5) and _peek(f32(1.0), f32(0.8)) == f32(0.7)


def _bernstein_end(points):
    """y at t = 1 of the quartic Bezier curve, summed over its Bernstein basis."""
    ys = [float(points[2 * i + 1]) for i in range(5)]
    t = 1.0
    return sum(math.comb(4, i) * (1.0 - t) ** (4 - i) * t ** i * ys[i] for i in range(5))


def _speed_blend(m, s):
    if not m > 0.0:
        return f32(0.0)
    m = f32(m)
    v = _clamp((m - s) / (f32(2.0) * m), f32(0.0), f32(1.0))
    return (f32(2.0) * v - f32(1.0)) * f32(0.5)


def test_a_players_control_blends(ai_vectors):
    lines = ai_vectors("lua_player_controls.txt")
    seen = {"head": 0, "strafe": 0, "speed": 0}
    zero_ends = 0
    for line in lines:
        seen[line[0]] += 1
        if line[0] == "head":
            lo, hi, t, turn, look = _floats(line, 1, 5)
            r = hi - lo
            expected = f32(0.0) if r == f32(0.0) else (f32(2.0) * (t - lo) - r) / r
            assert look == expected, line
            assert turn == -expected, line
        elif line[0] == "strafe":
            s, strafe, reaction = _floats(line, 1, 3)
            expected = f32(0.5) if f32(-0.1) <= s <= f32(0.1) else (s + f32(1.0)) * f32(0.5)
            assert strafe == expected, line
            assert reaction == (s + f32(1.0)) * f32(0.5), line
        else:
            values = _floats(line, 1, 13)
            points, rate, look, turn = values[:10], values[10], values[11], values[12]
            m = _bernstein_end(points)
            if m <= 0.0:
                zero_ends += 1
            expected = _speed_blend(m, rate)
            # The server's m comes from repeated interpolation: equal to the end point's y
            # within a few units of the last place.
            for got in (look, turn):
                assert abs(float(got) - float(expected)) <= 4e-7 + 2e-6 * abs(float(expected)), line
    assert all(seen.values()), seen
    assert zero_ends >= 2 * 17, "curves ending on and below 0 answer 0"


def _choice(literal):
    """The state a SetStateChoice argument chooses: NaN 0, else held within i32, truncated."""
    if literal.startswith("'"):
        literal = literal.strip("'")
    if literal == "1/0":
        value = math.inf
    elif literal == "-1/0":
        value = -math.inf
    elif literal == "0/0":
        value = math.nan
    else:
        value = float(literal)
    if math.isnan(value):
        return 0
    if value >= 2 ** 31 - 1:
        return 2 ** 31 - 1
    if value <= -(2 ** 31):
        return -(2 ** 31)
    return int(value)  # toward zero


def test_the_state_a_number_chooses(ai_vectors):
    lines = ai_vectors("lua_state_choices.txt")
    assert len(lines) >= 100
    for literal, choice in lines:
        assert int(choice) == _choice(literal), literal


def test_a_target_more_than_thirty_degrees_below(ai_vectors):
    lines = ai_vectors("lua_target_below.txt")
    both = set()
    for line in lines:
        soldier = [float(v) for v in line[1:4]]
        point = [float(v) for v in line[4:7]]
        h = soldier[2] - point[2]
        distance = math.hypot(soldier[0] - point[0], soldier[1] - point[1])
        margin = h - distance * math.tan(math.radians(30.0))
        if abs(margin) < 1e-4 * max(1.0, distance):
            continue  # too near the cone for single precision to settle
        expected = 1 if (h >= 0.0 and margin > 0.0) else 0
        assert int(line[7]) == expected, line
        both.add(expected)
    assert both == {0, 1}
