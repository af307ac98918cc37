"""A second model of the three-joint aim solver, in float64 NumPy, for the oracle checks:
written from the solver's description, not from the C++ code. Quaternions are (x, y, z, w)."""

import numpy as np

IDENTITY = np.array([0.0, 0.0, 0.0, 1.0])


def product(a, b):
    """The Hamilton product a (x) b."""
    av, aw = a[:3], a[3]
    bv, bw = b[:3], b[3]
    return np.concatenate([aw * bv + bw * av + np.cross(av, bv), [aw * bw - av @ bv]])


def normalised(q):
    n = np.linalg.norm(q)
    return IDENTITY.copy() if n == 0 else q / n


def nlerp(a, b, t):
    """From b toward a by t along the shorter arc, normalised."""
    r = b + (a - b) * t if a @ b > 0 else b - (a + b) * t
    return normalised(r)


def matrix(q):
    x, y, z, w = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def turn(q, v):
    return matrix(q) @ v


def unturn(q, v):
    return matrix(q).T @ v


def _unit(v):
    n = np.linalg.norm(v)
    return v if n == 0 else v / n


class AimSolver:
    def __init__(self, parents, top, end, tip, rate, max_angle):
        self.rate, self.max_angle = float(rate), float(max_angle)
        self.end = end
        path = []
        j = tip
        while j >= 0:
            path.insert(0, j)
            j = parents[j]
        self.path = path
        chain = []
        j = end
        while j != top:
            chain.append(j)
            j = parents[j]
        chain.append(top)
        self.chain = chain[:8]
        self.records = [IDENTITY.copy() for _ in self.chain]
        self.on = False
        self.fading = False
        self.weight = 0.0
        self.target = np.zeros(3)

    def switch(self, on):
        if on:
            self.on = True
        elif self.on:
            self.on, self.fading, self.weight = False, True, 1.0

    def solve(self, dt, rotations, translations, flipped=()):
        """Changes the list of joint rotations in place. Answers the chain positions whose
        straight-ahead test (k > 0.99999) was too close to call in float32; `flipped` takes the
        other branch there."""
        close = []
        if not self.on and not self.fading:
            return close
        if not self.on:
            for i, joint in enumerate(self.chain):
                r = nlerp(self.records[i], IDENTITY, self.weight)
                rotations[joint] = normalised(product(rotations[joint], r))
                self.records[i] = r
            self.weight -= 4 * dt
            if self.weight > 0:
                return close
            self.weight, self.fading = 0.0, False
            self.records = [IDENTITY.copy() for _ in self.chain]
            return close
        decay = max(0.0, 1 - self.rate / self.max_angle * dt)
        for i, joint in enumerate(self.chain):
            self.records[i] = nlerp(self.records[i], IDENTITY, decay)
            rotations[joint] = normalised(product(rotations[joint], self.records[i]))
        d = np.array(self.target, dtype=np.float64)
        for joint in self.path:
            q = rotations[joint]
            d = unturn(q, d - unturn(q, translations[joint]))
            if joint == self.end:
                break
        d = _unit(d)
        c = np.array([0.0, 1.0, 0.0])
        for joint in reversed(self.path):
            if joint == self.end:
                break
            c = turn(rotations[joint], c)
        c = _unit(c)
        limit = np.cos(self.rate * dt)
        k_share = 1 / (1 - np.cos(self.max_angle / 2))
        share = 1.0
        for i, joint in enumerate(self.chain):
            k = min(1.0, max(limit, c @ d))
            t = IDENTITY.copy()
            if abs(k - 0.99999) < 2e-6:
                close.append(i)
            if (not k > 0.99999) != (i in flipped):
                axis = _unit(np.cross(c, d))
                cos_h = np.sqrt((k + 1) * 0.5)
                sin_h = 0.0 if cos_h == 1 else np.sqrt(1 - cos_h * cos_h)
                t = normalised(np.concatenate([axis * sin_h, [cos_h]]))
            r = nlerp(t, IDENTITY, share)
            self.records[i] = normalised(product(self.records[i], r))
            share = min(1.0, max(0.0, max(share * 0.5, (1 - self.records[i][3]) * k_share * share)))
            q = rotations[joint]
            d = turn(q, d)
            q2 = normalised(product(q, r))
            rotations[joint] = q2
            c = turn(q2, c)
        return close


def aim_cosine(solver, rotations, translations):
    """c . d of the solver's own frames for a pose: 1 when the tip points at the target."""
    d = np.array(solver.target, dtype=np.float64)
    for joint in solver.path:
        q = rotations[joint]
        d = unturn(q, d - unturn(q, translations[joint]))
        if joint == solver.end:
            break
    c = np.array([0.0, 1.0, 0.0])
    for joint in reversed(solver.path):
        if joint == solver.end:
            break
        c = turn(rotations[joint], c)
    return float(_unit(c) @ _unit(d))
