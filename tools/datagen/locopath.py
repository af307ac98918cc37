"""A model of the locomotion planner's planar path geometry, written from its rules and not
from the server's code: headings from +y toward -x (direction (-sin h, cos h)), cubic curves
by repeated interpolation with an 11-entry arc-length table, the approach point that shortens
a curve's arms, the bend of a straight piece and the frame at a distance along a bent path."""

import math

import numpy as np

TWO_PI = 2.0 * math.pi


def heading_direction(h):
    return np.array([-math.sin(h), math.cos(h)])


def direction_to_heading_degrees(v):
    v = np.asarray(v, dtype=np.float64)
    n = math.hypot(v[0], v[1])
    if n == 0.0:
        return 0.0
    x, y = v[0] / n, v[1] / n
    angle = math.degrees(math.acos(max(-1.0, min(1.0, y))))
    if x > 0.0:
        angle = 360.0 - angle
    return 0.0 if angle == 360.0 else angle


def direction_to_heading(v):
    return math.radians(direction_to_heading_degrees(v))


def wrap(a, turn=TWO_PI):
    r = a - turn * math.trunc(a / turn)
    if a < 0.0:
        r += turn
    return 0.0 if r >= turn else r


def signed_angle(a, b, turn=TWO_PI):
    d = wrap(b, turn) - wrap(a, turn)
    if d < 0.0:
        d += turn
    if d > turn / 2.0:
        d -= turn
    return d


def casteljau(points, t):
    """The cubic curve at t by repeated linear interpolation of its control points."""
    pts = [np.asarray(p, dtype=np.float64) for p in points]
    while len(pts) > 1:
        pts = [a + (b - a) * t for a, b in zip(pts, pts[1:])]
    return pts[0]


class Bezier:
    def __init__(self, points):
        self.points = [np.asarray(p, dtype=np.float64) for p in points]
        ts = [k / 10.0 for k in range(11)]
        samples = [casteljau(self.points, t) for t in ts]
        s = [0.0]
        for a, b in zip(samples, samples[1:]):
            s.append(s[-1] + float(np.linalg.norm(b - a)))
        self.length = s[-1]
        self.inv_length = 1.0 / self.length if self.length > 0.0 else 0.0
        self.s = [v * self.inv_length for v in s]
        self.s[10] = 1.0
        self.t = ts

    def point_at_fraction(self, u):
        u = min(1.0, max(0.0, u))
        for k in range(1, 11):
            if self.s[k] >= u:
                span = self.s[k] - self.s[k - 1]
                f = (u - self.s[k - 1]) / span if span != 0.0 else 0.0
                t = min(1.0, max(0.0, self.t[k - 1] + (self.t[k] - self.t[k - 1]) * f))
                return casteljau(self.points, t)
        return np.zeros(2)

    def point(self, d):
        return self.point_at_fraction(d * self.inv_length)

    def heading(self, d):
        u = d * self.inv_length
        a = self.point_at_fraction(u)
        if u <= 0.99:
            return direction_to_heading(self.point_at_fraction(u + 0.01) - a)
        return wrap(direction_to_heading(self.point_at_fraction(u - 0.01) - a) + math.pi)


def approach_point(a, b, h, r):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    dist = float(np.linalg.norm(b - a))
    g = wrap(direction_to_heading(b - a))
    h = wrap(h)
    delta = h - g
    if delta < 0.0:
        delta += TWO_PI
    if delta > math.pi:
        delta -= TWO_PI
    alpha = abs(delta)
    beta = math.atan(r / dist) if dist > 0.0 else math.pi / 2.0
    if alpha < beta:
        phi = math.asin(max(-1.0, min(1.0, dist * math.sin(alpha) / r))) + alpha
        if delta < 0.0:
            phi = -phi
        return b + r * heading_direction(wrap(phi + g))
    if alpha < math.pi / 2.0:
        return a + (r / math.sin(alpha)) * heading_direction(h)
    return a + r * heading_direction(h)


def piece_headings(corners, start_facing, target_facing):
    """Start and end headings of the pieces between corners (no fixed corners)."""
    own = [direction_to_heading(b - a) for a, b in zip(corners, corners[1:])]
    n = len(own)
    heads = []
    for i in range(n):
        if i == 0:
            h0 = start_facing if start_facing is not None else own[0]
        else:
            h0 = wrap(own[i - 1] + signed_angle(own[i - 1], own[i]) / 2.0)
        if i == n - 1:
            h1 = target_facing if target_facing is not None else own[i]
        else:
            h1 = wrap(own[i] + signed_angle(own[i], own[i + 1]) / 2.0)
        heads.append((h0, h1))
    return heads


def bend(s, e, h0, h1, r=0.4):
    """The control points of the curve that replaces the straight piece s..e."""
    s, e = np.asarray(s, dtype=np.float64), np.asarray(e, dtype=np.float64)
    arm = float(np.linalg.norm(e - s)) / 3.0
    p1 = s + arm * heading_direction(h0)
    p2 = e + arm * heading_direction(h1 + math.pi)
    q = approach_point(s, e, h0, r)
    if np.linalg.norm(q - s) < arm:
        p1 = q
    q = approach_point(e, s, h1 + math.pi, r)
    if np.linalg.norm(e - q) < arm:
        p2 = q
    return [s, p1, p2, e]


def bent_path(points, start_facing, target_facing):
    corners = [np.asarray(p, dtype=np.float64) for p in points]
    kept = [corners[0]]
    for p in corners[1:]:
        if np.linalg.norm(p - kept[-1]) >= 1e-6:
            kept.append(p)
    if len(kept) < 2:
        return []
    heads = piece_headings(kept, start_facing, target_facing)
    return [Bezier(bend(a, b, h0, h1)) for (a, b), (h0, h1) in zip(zip(kept, kept[1:]), heads)]


def frame_at(curves, d):
    """The planar frame {cos h, sin h, -sin h, cos h, x, y} at distance d along the curves."""
    chosen, left = None, d
    for curve in curves:
        chosen, left = curve, d
        d -= curve.length
        if d <= 0.0:
            break
    if chosen is None:
        point, h = np.zeros(2), 0.0
    else:
        point, h = chosen.point(left), chosen.heading(left)
    return np.array([math.cos(h), math.sin(h), -math.sin(h), math.cos(h), point[0], point[1]])
