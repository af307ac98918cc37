"""The pellets of a seeded multi-pellet shot, as every peer of a game draws them: the
platform's random generator and the two pellet rotations, written from their descriptions,
independently of the server's code.

Generator (32-bit unsigned, logical shifts): t = state ^ 0x1D872B41; u = t ^ (t >> 5);
state' = u ^ (u << 27) ^ t. Seeding sets state = step(seed). A draw takes the old state and
advances: next = old % 0x7FFFFFFF; a float in [lo, hi) is lo + (hi - lo) * (old % 0x7FFFFFFF)
* 4.656613e-10, and lo itself, without advancing, when lo >= hi.

A pellet of a seeded shot re-seeds the generator with the shot's seed and keeps the next value
as the seed of the following pellet; its direction is the fire direction d turned about the
perpendicular axis (cross((0, 1, 0), d) when |d.y| <= |d.x|, else cross((1, 0, 0), d)) by an
angle in [-s, s), then about d by an angle in [0, 2 pi), right-handed, and normalised; s is
the weapon's minimum spread.

    python3 -m client.pellets SEED DX DY DZ SPREAD COUNT   prints one direction a line
"""

import math
import sys

import numpy as np

MASK = 0xFFFFFFFF
TWO_PI = np.float32(6.2831855)


class Generator:
    def __init__(self, state=0x12345678):
        self.state = state & MASK

    @staticmethod
    def step(state):
        t = (state ^ 0x1D872B41) & MASK
        u = (t ^ (t >> 5)) & MASK
        return (u ^ ((u << 27) & MASK) ^ t) & MASK

    def seed(self, seed):
        self.state = self.step(seed & MASK)

    def _draw(self):
        old = self.state
        self.state = self.step(old)
        return old

    def next(self):
        return self._draw() % 0x7FFFFFFF

    def range_float(self, lo, hi):
        lo, hi = np.float32(lo), np.float32(hi)
        if lo >= hi:
            return float(lo)
        value = np.float32(self._draw() % 0x7FFFFFFF)
        return float(lo + (hi - lo) * value * np.float32(4.656613e-10))


def _turn(v, axis, angle):
    k = axis / np.linalg.norm(axis)
    c, s = math.cos(angle), math.sin(angle)
    return v * c + np.cross(k, v) * s + k * np.dot(k, v) * (1 - c)


def perpendicular(d):
    if abs(d[1]) <= abs(d[0]):
        return np.cross([0.0, 1.0, 0.0], d)
    return np.cross([1.0, 0.0, 0.0], d)


def pellet(generator, d, spread):
    d = np.asarray(d, dtype=float)
    tilt = generator.range_float(-spread, spread)
    roll = generator.range_float(0.0, TWO_PI)
    out = _turn(d, perpendicular(d), tilt)
    out = _turn(out, d, roll)
    return out / np.linalg.norm(out)


def seeded_shot(seed, d, spread, count, generator=None):
    """The directions of a seeded shot's pellets, and the seed left after them."""
    generator = generator or Generator()
    directions = []
    for _ in range(count):
        generator.seed(seed)
        seed = generator.next()
        directions.append(pellet(generator, d, spread))
    return directions, seed


def main(argv):
    seed, dx, dy, dz, spread, count = argv
    directions, _ = seeded_shot(int(seed, 0), [float(dx), float(dy), float(dz)], float(spread),
                                int(count))
    for v in directions:
        print(f"{v[0]:.9g} {v[1]:.9g} {v[2]:.9g}")


if __name__ == "__main__":
    main(sys.argv[1:])
