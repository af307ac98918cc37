"""The player's view placement and look response against numpy, built from the matrix rules
alone (row vectors, p' = p M, A x B applies A first):

- the eye E = Ry(kickH) Rx(kickV) Rx(pitch) V, the mount matrix E x world, and the arms'
  matrix B = T(-v) E, with v the view joint's position;
- the lean offset: M' = Ry(0.1 L) M, then the position moves by o in M' axes, o = (+-0.5, 0,
  -0.1) |L| (x 0.5 prone), and by (0, 0, z) turned by Ry(0.1 L), z = 0.5 H crouched, 0.25 H
  prone, 0 standing;
- the gun eye: the hand joint G with its position moved by 0.65 aimX along x, -0.75 along y
  and 0.55 (0.25 G[2][2] - 0.75 G[1][2]) - 0.15 aimY along z;
- the look response: sign(p) B(|p|) x 0.6 for the pitch and x 2.02 for the yaw under control
  scheme 0, with the response curve in Bernstein form.
"""

from math import comb

import numpy as np


def _m(values):
    return np.array(values, dtype=np.float64).reshape(4, 4)


def _rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0, 0], [0, c, s, 0], [0, -s, c, 0], [0, 0, 0, 1]])


def _ry(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [0, 0, 0, 1]])


def _translation(v):
    t = np.eye(4)
    t[3, :3] = v
    return t


def test_the_eye_the_mount_and_the_arms(player_vectors):
    lines = [line for line in player_vectors("player_view.txt") if line[0] == "eye"]
    assert len(lines) == 20
    for line in lines:
        values = [float(x) for x in line[1:]]
        v = _m(values[0:16])
        pitch, kick_v, kick_h = values[16:19]
        world = _m(values[19:35])
        mount = _m(values[35:51])
        arms = _m(values[51:67])
        eye = _ry(kick_h) @ _rx(kick_v) @ _rx(pitch) @ v
        assert np.allclose(eye[3, :3], v[3, :3], atol=1e-6)
        assert np.allclose(mount, eye @ world, atol=2e-4), line
        assert np.allclose(arms, _translation(-v[3, :3]) @ eye, atol=1e-5), line
        # The arms' view joint lands on the eye.
        assert np.allclose(v[3] @ arms, eye[3], atol=1e-5)


def test_the_lean_offset(player_vectors):
    lines = [line for line in player_vectors("player_view.txt") if line[0] == "lean"]
    assert len(lines) == 24
    for line in lines:
        stance = int(line[1])
        lean, height = float(line[2]), float(line[3])
        values = [float(x) for x in line[4:]]
        before, after = _m(values[0:16]), _m(values[16:32])
        size = abs(lean) * (0.5 if stance == 0 else 1.0)
        offset = np.array([0.5 if lean >= 0 else -0.5, 0.0, -0.1]) * size
        z = {0: 0.25 * height if height > 0 else 0.0, 1: 0.5 * height, 2: 0.0}[stance]
        turned = _ry(0.1 * lean) @ before
        expected = turned.copy()
        expected[3, :3] += offset @ turned[:3, :3]
        expected[3, :3] += z * _ry(0.1 * lean)[2, :3]
        assert np.allclose(after, expected, atol=1e-5), line


def test_the_gun_eye(player_vectors):
    lines = [line for line in player_vectors("player_view.txt") if line[0] == "gun"]
    assert len(lines) == 12
    for index, line in enumerate(lines):
        values = [float(x) for x in line[1:]]
        g = _m(values[0:16])
        aim_x, aim_y = values[16:18]
        eye = _m(values[18:34])
        expected = g.copy()
        expected[3, 0] = g[3, 0] + 0.65 * aim_x
        expected[3, 1] = g[3, 1] - 0.75
        expected[3, 2] = g[3, 2] + 0.55 * (0.25 * g[2, 2] - 0.75 * g[1, 2]) - 0.15 * aim_y
        assert np.allclose(eye, expected, atol=1e-5), line
        if index == 0:
            # Full aim: 0.4875 along x and 0.1125 down from the rest of the formula.
            assert abs((eye[3, 0] - g[3, 0]) - 0.4875) < 1e-5
            rest = g[3, 2] + 0.55 * (0.25 * g[2, 2] - 0.75 * g[1, 2])
            assert abs((rest - eye[3, 2]) - 0.1125) < 1e-5


def _bernstein_y(points, t):
    weights = np.array([comb(4, i) * (1.0 - t) ** (4 - i) * t ** i for i in range(5)])
    return max(float(weights @ points[:, 1]), 0.0)


def test_the_look_response_follows_the_curves(player_vectors):
    lines = player_vectors("player_look.txt")
    assert len(lines) == 30
    for line in lines:
        assert line[0] == "look"
        values = [float(x) for x in line[1:]]
        pitch_curve = np.array(values[0:10]).reshape(5, 2)
        yaw_curve = np.array(values[10:20]).reshape(5, 2)
        p, q, pitch_rate, yaw_rate = values[20:24]

        def response(x, curve, factor):
            sign = 1.0 if x >= 0 else -1.0
            return sign * _bernstein_y(curve, min(abs(x), 1.0)) * factor

        assert abs(pitch_rate - response(p, pitch_curve, 0.6)) < 2e-5, line
        assert abs(yaw_rate - response(q, yaw_curve, 2.02)) < 5e-5, line
