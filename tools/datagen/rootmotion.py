"""Root motion of a clip task, written from the clip's rules independently of the server's
code: each sample reports the root's move since the last one (in the frame the root has
turned to so far) and its turn, and a stretch through the clip's end is split there."""

import math

import numpy as np

F32 = np.float32
IDENTITY = np.array([0, 0, 0, 1], dtype=np.float64)


def quat_product(p, q):
    """p (x) q: vector part p.w q.v + q.w p.v + p.v x q.v, scalar part p.w q.w - p.v . q.v."""
    p = np.asarray(p, dtype=np.float64)
    q = np.asarray(q, dtype=np.float64)
    v = p[3] * q[:3] + q[3] * p[:3] + np.cross(p[:3], q[:3])
    return np.array([v[0], v[1], v[2], p[3] * q[3] - np.dot(p[:3], q[:3])])


def quat_inverse(q):
    """The conjugate over the squared norm; the identity for a zero quaternion."""
    q = np.asarray(q, dtype=np.float64)
    n = float(np.dot(q, q))
    if not n > 0:
        return IDENTITY.copy()
    return np.array([-q[0], -q[1], -q[2], q[3]]) / n


def quat_matrix(q):
    """M(q), applied to a column vector."""
    x, y, z, w = (float(c) for c in q)
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def heading_of(q):
    """The angle of the x axis that q turns, from x toward y."""
    axis = quat_matrix(q) @ np.array([1.0, 0.0, 0.0])
    return math.atan2(axis[1], axis[0])


class ClipRootMotion:
    """One clip task's root-motion state. `root_at(t)` answers the root's (position, rotation)
    at a local time."""

    def __init__(self, root_at, duration, loops=0, start=0.0):
        self.root_at = root_at
        self.duration = float(duration)
        self.end_time = 1e9 if loops < 1 else loops * self.duration
        self.elapsed = 0.0
        self.local = float(start)
        self.last_sample = float(start)
        self.moved = False
        self.pos0, self.rot0 = root_at(0.0)
        self.pos_end, self.rot_end = root_at(self.duration)
        self.last_pos, self.last_rot = root_at(start)
        self.inv_rot0 = quat_inverse(self.rot0)
        self.inv_last = quat_inverse(self.last_rot)
        self.acc = IDENTITY.copy()

    def _motion(self, p, q, wraps):
        if wraps:
            d = (self.pos_end - self.last_pos) + (p - self.pos0)
            dq = quat_product(quat_product(self.inv_last, self.rot_end), quat_product(self.inv_rot0, q))
        else:
            d = p - self.last_pos
            dq = quat_product(self.inv_last, q)
        frame = quat_inverse(quat_product(self.acc, self.rot0))
        moved = quat_matrix(frame) @ d
        self.acc = quat_product(self.inv_rot0, q) if wraps else quat_product(self.acc, dq)
        self.last_pos, self.last_rot = p, q
        self.inv_last = quat_inverse(q)
        return moved, dq

    def sample_at(self, t):
        p, q = self.root_at(t)
        # Re-based on the local time after a seek or sample moved the clip, even to where the
        # last sample was.
        if self.last_sample != self.local or self.moved:
            self.last_pos, self.last_rot = self.root_at(self.local)
            self.inv_last = quat_inverse(self.last_rot)
        self.moved = False
        out = self._motion(p, q, self.duration > 0 and t < self.local)
        self.last_sample = t
        return out

    def advance(self, dt):
        step = dt if dt > 0 else 0.0
        self.elapsed += step
        nxt = self.local + step
        if self.elapsed >= self.end_time:
            self.elapsed = self.end_time
            nxt = self.duration
        while nxt > self.duration:
            nxt -= self.duration
        out = self.sample_at(nxt)
        self.local = nxt
        return out

    def sample(self, start, to):
        p, q = self.root_at(to)
        moved, dq = self._motion(p, q, start > to)
        self.local, self.elapsed = start, to
        self.moved = True
        return moved, dq, p, heading_of(q)

    def seek(self, start, to):
        self.local, self.elapsed = start, to
        return self.sample(start, to)
