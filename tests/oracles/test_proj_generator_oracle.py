"""Checks the projectile generator's solved launch and its turn about an axis against NumPy.

The launch is checked by flying it: the shell leaves the muzzle at speed s (metres a tick)
along L and falls at g = 9.8 / 59.94^2 per tick squared; where it has covered the horizontal
way to the target it must be at the target's height. The elevation is compared with the
textbook solutions tan(a) = (s^2 +- sqrt(s^4 - g (g h^2 + 2 z s^2))) / (g h); out of reach
the generator throws at 45 degrees. The turn is compared with a rotation built from a unit
quaternion (q v q*), and with the server's matrix turn about the same axis."""

import numpy as np

G = 9.8 / 59.94 ** 2


def quaternion_rotate(axis, angle, v):
    w = np.cos(angle / 2.0)
    u = np.sin(angle / 2.0) * axis
    return v + 2.0 * np.cross(u, np.cross(u, v) + w * v)


def flight_height_at(launch, speed, h):
    """Height of the shell once it has flown h horizontally, by NumPy's sampled flight."""
    horizontal = speed * np.hypot(launch[0], launch[1])
    t_end = h / horizontal
    t = np.linspace(0.0, t_end, 2001)
    z = speed * launch[2] * t - 0.5 * G * t * t
    return z[-1]


def elevations(h, z, speed):
    """The two elevations that reach (h, z), or None when it is out of reach."""
    s2 = speed * speed
    disc = s2 * s2 - G * (G * h * h + 2.0 * z * s2)
    if disc < 0.0:
        return None
    root = np.sqrt(disc)
    return np.arctan((s2 + root) / (G * h)), np.arctan((s2 - root) / (G * h))


def test_each_solved_launch_flies_to_its_target(logic_vectors):
    rows = logic_vectors("proj_launches.txt")
    assert len(rows) == 410
    reached = out_of_reach = upright = 0
    for number, row in enumerate(rows):
        ox, oy, oz, speed, lx, ly, lz = (float(v) for v in row)
        launch = np.array([lx, ly, lz])
        assert abs(np.linalg.norm(launch) - 1.0) < 1e-5, (number, row)
        h = np.hypot(ox, oy)
        z = oz if oz != 0.0 else -0.01
        if h < 1e-6:
            # Straight up or down: no heading, the shell goes straight up.
            assert np.allclose(launch, [0.0, 0.0, 1.0], atol=1e-6), (number, row)
            upright += 1
            continue
        # Its heading is the target's.
        assert abs(lx * oy - ly * ox) < 1e-4 * h, (number, row)
        assert lx * ox + ly * oy > 0.0, (number, row)
        both = elevations(h, z, speed)
        elevation = np.arcsin(np.clip(lz, -1.0, 1.0))
        if both is None:
            assert abs(elevation - np.pi / 4) < 1e-5, (number, row)
            out_of_reach += 1
            continue
        assert min(abs(elevation - e) for e in both) < 2e-3, (number, row, both, elevation)
        height = flight_height_at(launch, speed, h)
        assert abs(height - z) < 0.02 * max(1.0, abs(z)), (number, row, height)
        reached += 1
    # The table reaches its targets, and has cases of each kind.
    assert reached > 100 and out_of_reach > 0 and upright == 2, (reached, out_of_reach, upright)


def test_the_turn_about_an_axis_is_the_quaternion_rotation(logic_vectors):
    rows = logic_vectors("proj_turns.txt")
    assert len(rows) == 300
    for number, row in enumerate(rows):
        values = np.array([float(v) for v in row], dtype=np.float64)
        x, axis, angle, turned = values[0:3], values[3:6], values[6], values[7:10]
        matrix = values[10:26].reshape(4, 4)
        expected = quaternion_rotate(axis, angle, x)
        assert np.allclose(turned, expected, rtol=1e-5, atol=2e-5), number
        # The server's matrix turn about the axis: rows are the images of the axes.
        assert np.allclose(x @ matrix[:3, :3], expected, rtol=1e-5, atol=2e-5), number
