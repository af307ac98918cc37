"""The navigation regions and the path search against models written from the navigation
block's layout and the queries' rules: the blocks' bytes are decoded here with struct, the
region queries (point in region with its 0.05 margin, closest boundary point, box overlap,
BSP location, nearest region, projection, straight walk) and the cost decay are computed again
in numpy, and the search's cost is checked against a Dijkstra over the doors of door grids
(every portal narrowed to one point, so that each step between two doors of a region costs the
region's multiplier times their distance)."""

import heapq
import math
import struct

import numpy as np
import pytest

FLT_MAX = float(np.finfo(np.float32).max)


class Block:
    """A navigation block decoded from its bytes and its section's {offset, count} pairs."""

    def __init__(self, fields):
        data = bytes.fromhex(fields[1])
        ro, rc, vo, vc, bo, bc = (int(x) for x in fields[2:8])
        self.vertices = np.array(struct.unpack_from(f"<{3 * vc}f", data, vo),
                                 dtype=np.float64).reshape(vc, 3)
        self.polygons, self.portals, self.costs = [], [], []
        for r in range(rc):
            walls, portals = struct.unpack_from("<BB", data, ro + 20 * r + 4)
            lst, por, cost = struct.unpack_from("<IIf", data, ro + 20 * r + 8)
            n = walls + portals
            idx = struct.unpack_from(f"<{n}H", data, lst) if n else ()
            self.polygons.append(self.vertices[list(idx)] if n else np.zeros((0, 3)))
            self.portals.append([(w & 0x3FFF, a, b) for w, a, b in
                                 struct.iter_unpack("<HBB", data[por:por + 4 * portals])])
            self.costs.append(cost)
        self.nodes = []
        if bc > 0:
            at = struct.unpack_from("<I", data, bo)[0]
            # Node k's children name nodes below the count reached from the root.
            seen, stack = set(), [0]
            while stack:
                k = stack.pop()
                seen.add(k)
                nx, ny, nz, d, front, back = struct.unpack_from("<ffffii", data, at + 24 * k)
                while len(self.nodes) <= k:
                    self.nodes.append(None)
                self.nodes[k] = (np.array([nx, ny, nz]), d, front, back)
                stack += [c for c in (front, back) if c > 0 and c not in seen]
        self.closed = set()

    def count(self):
        return len(self.polygons)

    # ---- one region ----

    def contains(self, r, p):
        poly = self.polygons[r]
        if len(poly) < 3:
            return False
        prev, side = poly[-1], None
        for cur in poly:
            ex, ey = cur[0] - prev[0], cur[1] - prev[1]
            c = (p[1] - prev[1]) * ex - (p[0] - prev[0]) * ey
            if c * c >= 0.0025 * (ex * ex + ey * ey):
                if side is None:
                    side = c >= 0
                elif side != (c >= 0):
                    return False
            prev = cur
        return True

    def closest(self, r, p):
        best, out = FLT_MAX, None
        poly, p = self.polygons[r], np.asarray(p, dtype=np.float64)
        if len(poly) == 0:
            return best, out
        prev = poly[-1]
        for cur in poly:
            e = cur - prev
            length2 = float(e @ e)
            if length2 > 0:
                t = float((prev - p) @ (prev - cur)) / length2
                cand = prev + t * e if 0 <= t < 1 else (prev if t < 0 else None)
                if cand is not None:
                    d = float((cand - p) @ (cand - p))
                    if d < best:
                        best, out = d, cand
            prev = cur
        return best, out

    def centroid(self, r):
        poly = self.polygons[r]
        return np.zeros(3) if len(poly) < 3 else poly.mean(axis=0)

    def overlaps(self, r, lo, hi, why=None):
        poly = self.polygons[r]
        if len(poly) == 0:
            return False
        if lo[2] - 2.0 > poly[:, 2].max() or poly[:, 2].min() > hi[2] + 2.0:
            _note(why, "heights apart")
            return False
        if any(lo[0] <= v[0] <= hi[0] and lo[1] <= v[1] <= hi[1] for v in poly):
            _note(why, "vertex")
            return True
        if any(self.contains(r, (x, y, 0.0)) for x in (lo[0], hi[0]) for y in (lo[1], hi[1])):
            _note(why, "corner")
            return True
        diagonals = (((lo[0], lo[1]), (hi[0], hi[1])), ((lo[0], hi[1]), (hi[0], lo[1])))
        prev = poly[-1]
        for cur in poly:
            if any(_cross(prev, cur, a, b, 0.0) for a, b in diagonals):
                _note(why, "diagonal")
                return True
            prev = cur
        _note(why, "apart")
        return False

    # ---- the set ----

    def locate(self, p):
        if not self.nodes:
            return -1
        k = 0
        while True:
            n, d, front, back = self.nodes[k]
            child = front if n @ p + d >= 0 else back
            if child <= 0:
                r = -child - 1
                return r if 0 <= r < self.count() else -1
            k = child

    def nearest(self, p):
        if not self.nodes:
            return -1, None
        p = np.asarray(p, dtype=np.float64)
        found = {"region": -1, "q": None}

        def visit(k, best):
            if k >= 0:
                n, d, front, back = self.nodes[k]
                s = float(n @ p + d)
                near, far = (front, back) if s >= 0 else (back, front)
                r = visit(near, best)
                return visit(far, r) if r > s * s else r
            r = -k - 1
            if not 0 <= r < self.count() or r in self.closed:
                return best
            if best == FLT_MAX and self.contains(r, p):
                c = self.centroid(r)
                found.update(region=r, q=np.array([p[0], p[1], c[2]]))
                return (c[2] - p[2]) ** 2
            d, q = self.closest(r, p)
            if best > d:
                found.update(region=r, q=q)
                return d
            return best

        visit(0, FLT_MAX)
        return found["region"], found["q"]

    def project(self, p):
        r, _ = self.nearest(p)
        if r < 0:
            return -2, -1, None
        if self.contains(r, p):
            return 1, r, np.asarray(p, dtype=np.float64)
        d, q = self.closest(r, p)
        return (2 if d != 0 else 1), r, q

    def portal_points(self, r, k):
        _, a, b = self.portals[r][k]
        return self.polygons[r][a], self.polygons[r][b]

    def walk(self, a, ra, b, rb):
        if (a[0] == b[0] and a[1] == b[1]) or ra == rb:
            return True
        cur, prev = ra, None
        for _ in range(10000):
            nxt = None
            for k, (n, _, _) in enumerate(self.portals[cur]):
                if n == prev:
                    continue
                pa, pb = self.portal_points(cur, k)
                if _cross(a, b, pa, pb, 0.000001):
                    nxt = n
                    break
            if nxt is None:
                for k in range(len(self.portals[cur])):
                    pa, pb = self.portal_points(cur, k)
                    if _segment_distance2(b, pa, pb) < 0.000001:
                        return abs(0.5 * (pa[2] + pb[2]) - b[2]) < 0.5
                return False
            if nxt in self.closed:
                return False
            prev, cur = cur, nxt
            if cur == rb:
                return True
        return False


def _signed_area(poly):
    x, y = poly[:, 0], poly[:, 1]
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def _note(why, reason):
    if why is not None:
        why[reason] = why.get(reason, 0) + 1


def _cross(p1, p2, q1, q2, margin):
    rx, ry = p2[0] - p1[0], p2[1] - p1[1]
    sx, sy = q2[0] - q1[0], q2[1] - q1[1]
    den = rx * sy - ry * sx
    if den == 0:
        return False
    qx, qy = q1[0] - p1[0], q1[1] - p1[1]
    t = (qx * sy - qy * sx) / den
    u = (qx * ry - qy * rx) / den
    return margin <= t <= 1 - margin and margin <= u <= 1 - margin


def _segment_distance2(p, a, b):
    ex, ey = b[0] - a[0], b[1] - a[1]
    length2 = ex * ex + ey * ey
    t = 0.0
    if length2 > 0:
        t = min(1.0, max(0.0, ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / length2))
    dx, dy = a[0] + t * ex - p[0], a[1] + t * ey - p[1]
    return dx * dx + dy * dy


def _floats(fields):
    return np.array([float(x) for x in fields], dtype=np.float64)


def _close(a, b, tol=1e-4):
    return np.allclose(np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64),
                       rtol=tol, atol=tol)


def _closed_set(word):
    return set() if word == "-" else {int(r) for r in word.split(",")}


def _blocks(lines):
    """(block, its lines) in file order."""
    out = []
    for line in lines:
        if line[0] == "block":
            out.append((Block(line), []))
        else:
            out[-1][1].append(line)
    return out


def test_region_queries_agree_with_the_model(ai_vectors):
    blocks = _blocks(ai_vectors("nav_queries.txt"))
    assert len(blocks) == 2
    seen, why = {}, {}
    for block, lines in blocks:
        for line in lines:
            kind = line[0]
            seen[kind] = seen.get(kind, 0) + 1
            if kind == "centroid":
                assert _close(block.centroid(int(line[1])), _floats(line[2:5])), line
            elif kind == "contains":
                r, p, off, got = int(line[1]), _floats(line[2:5]), float(line[5]), line[6] == "1"
                assert block.contains(r, p) == got, line
                # On an edge and 0.049 off it (either side) the edge does not vote: inside;
                # 0.051 outside it votes outside. Offsets go to the edge's left, which is
                # inward for a counter-clockwise polygon.
                if abs(off) < 0.0491:
                    assert got, line
                    _note(why, "on or within 0.049 of an edge")
                elif abs(abs(off) - 0.051) < 1e-6:
                    outward = (off > 0) != (_signed_area(block.polygons[r]) > 0)
                    assert got != outward, line
                    _note(why, "0.051 outside" if outward else "0.051 inside")
            elif kind == "closest":
                r, p, d = int(line[1]), _floats(line[2:5]), float(line[5])
                best, q = block.closest(r, p)
                assert _close(best, d), line
                assert q is not None and _close(q, _floats(line[6:9])), line
            elif kind == "overlaps":
                r, lo, hi = int(line[1]), _floats(line[2:5]), _floats(line[5:8])
                assert block.overlaps(r, lo, hi, why) == (line[8] == "1"), line
            elif kind == "locate":
                assert block.locate(_floats(line[1:4])) == int(line[4]), line
            elif kind == "nearest":
                block.closed = _closed_set(line[1])
                p = _floats(line[2:5])
                r, q = block.nearest(p)
                assert r == int(line[5]), line
                assert r not in block.closed, line
                if r >= 0:
                    assert _close(q, _floats(line[6:9])), line
                    # Inside: only the height moves; outside: onto the region's boundary.
                    if block.contains(r, p) and q[0] == p[0] and q[1] == p[1]:
                        assert abs(q[2] - block.centroid(r)[2]) < 1e-4, line
                        _note(why, "nearest inside")
                    else:
                        assert block.closest(r, p)[1] is not None, line
                        _note(why, "nearest outside")
            elif kind == "project":
                block.closed = _closed_set(line[1])
                result, r, q = block.project(_floats(line[2:5]))
                assert (result, r) == (int(line[5]), int(line[6])), line
                if result > 0:
                    assert _close(q, _floats(line[7:10])), line
            elif kind == "walk":
                block.closed = _closed_set(line[1])
                a, ra, b, rb = _floats(line[2:5]), int(line[5]), _floats(line[6:9]), int(line[9])
                got = line[10] == "1"
                assert block.walk(a, ra, b, rb) == got, line
                _note(why, f"walk {got}")
            else:
                pytest.fail(f"unknown line {line}")
    for reason in ("on or within 0.049 of an edge", "0.051 outside", "0.051 inside", "heights apart", "vertex", "corner", "diagonal", "apart", "nearest inside",
                   "nearest outside", "walk True", "walk False"):
        assert why.get(reason, 0) > 0, (reason, why)


def test_a_straight_walk_gives_up_after_ten_thousand_region_steps(ai_vectors):
    ((block, lines),) = _blocks(ai_vectors("nav_corridor.txt"))
    got = {}
    for line in lines:
        a, ra, b, rb = _floats(line[2:5]), int(line[5]), _floats(line[6:9]), int(line[9])
        assert block.walk(a, ra, b, rb) == (line[10] == "1"), line
        got[rb] = line[10] == "1"
    assert got == {1: True, 9999: True, 10000: True, 10001: False}


def test_cost_decay_agrees_with_the_model(ai_vectors):
    model = {}
    lines = ai_vectors("nav_decay.txt")
    for _, initial, ticks, call, value in lines:
        key = (initial, ticks)
        c = model.get(key, np.float32(float(initial)))
        if c > np.float32(1.0):
            c = np.float32(c - np.float32(float(ticks)) * np.float32(0.01))
        if not c > np.float32(1.0):
            c = np.float32(1.0)
        model[key] = c
        assert c == np.float32(float(value)), (initial, ticks, call, value, c)
    f32 = np.float32
    by = {(f32(i), f32(t), int(n)): float(v) for _, i, t, n, v in lines}
    assert by[(f32(0.5), f32(1.0), 1)] == 1.0, "a multiplier below 1.0 is raised at the first decay"
    assert by[(f32(1.005), f32(1.0), 1)] == 1.0, "0.995 is raised to 1.0"
    falling = [by[(f32(3.0), f32(2.0), n)] for n in range(1, 121)]
    assert falling[0] == pytest.approx(2.98, abs=1e-6)
    assert all(a - b == pytest.approx(0.02, abs=1e-5) for a, b in zip(falling, falling[1:98]))
    assert falling.index(1.0) + 1 in (100, 101), "3.0 falls by 0.02 a call to 1.0"


def _door_optimum(block, start, goal):
    """The least cost from start to the goal's region over the doors, plus the last stretch to
    the goal (the search's f at the goal region); inf when the goal's region is unreachable."""
    regions = [r for r in range(block.count()) if block.contains(r, start)]
    targets = [r for r in range(block.count()) if block.contains(r, goal)]
    assert len(regions) == 1 and len(targets) == 1, (start, goal)
    sr, gr = regions[0], targets[0]
    if sr == gr:
        return math.dist(start[:2], goal[:2])
    doors = {}  # {region pair: door point}
    for r in range(block.count()):
        for k, (n, _, _) in enumerate(block.portals[r]):
            if r in block.closed or n in block.closed:
                continue
            a, b = block.portal_points(r, k)
            doors[frozenset((r, n))] = 0.5 * (a[:2] + b[:2])
    by_region = {}
    for key in doors:
        for r in key:
            by_region.setdefault(r, []).append(key)
    dist = {}
    queue = [(block.costs[sr] * math.dist(start[:2], doors[d]), i, d)
             for i, d in enumerate(by_region.get(sr, []))]
    heapq.heapify(queue)
    tick = len(queue)
    while queue:
        cost, _, d = heapq.heappop(queue)
        if d in dist:
            continue
        dist[d] = cost
        for r in d:
            for e in by_region[r]:
                if e not in dist:
                    tick += 1
                    step = block.costs[r] * math.dist(doors[d], doors[e])
                    heapq.heappush(queue, (cost + step, tick, e))
    ends = [dist[d] + math.dist(doors[d], goal[:2]) for d in by_region.get(gr, []) if d in dist]
    return min(ends, default=math.inf)


def test_search_costs_agree_with_a_dijkstra_over_the_doors(ai_vectors):
    counts = {}
    for block, lines in _blocks(ai_vectors("nav_search.txt")):
        tolerance = 1e-3 * block.count()
        for line in lines:
            kind, closed = line[1], _closed_set(line[2])
            start, goal = _floats(line[3:6]), _floats(line[6:9])
            result, f = int(line[9]), float(line[10])
            block.closed = closed
            best = _door_optimum(block, start, goal)
            assert (result == 1) == (best < math.inf), line
            key = (kind, result == 1)
            counts[key] = counts.get(key, 0) + 1
            if result != 1:
                continue
            if kind in ("ring", "tree", "corridor"):
                assert f == pytest.approx(best, abs=tolerance + 1e-4 * best), line
            else:
                assert f >= best - tolerance - 1e-4 * best, line
    for kind in ("ring", "tree", "corridor", "grid"):
        assert counts.get((kind, True), 0) >= 20, counts
    assert sum(n for (kind, found), n in counts.items() if not found) >= 10, counts
