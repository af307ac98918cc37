"""The planner's path geometry (headings of directions, signed angles, curves with their arc
tables, points and headings, approach points, bent paths and their frames) against
tools/datagen/locopath.py, on seeded random and edge inputs written by the C++ side in float32."""

import math
import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import locopath  # noqa: E402


def _floats(row, start=1):
    return [float(v) for v in row[start:]]


def _same_heading(a, b, tol):
    return abs(locopath.signed_angle(a, b)) <= tol


@pytest.fixture(scope="module")
def loco_rows(anim_vectors):
    rows = anim_vectors("anim_locomotion_path.txt")
    kinds = {row[0] for row in rows}
    assert kinds == {"dir", "signed", "bezier", "approach", "path"}
    return rows


def test_model_agrees_with_the_stated_cases():
    assert locopath.direction_to_heading_degrees((1, 0)) == pytest.approx(270)
    assert locopath.direction_to_heading_degrees((-1, 0)) == pytest.approx(90)
    assert locopath.direction_to_heading_degrees((0, -1)) == pytest.approx(180)
    assert locopath.direction_to_heading_degrees((0, 0)) == 0
    assert locopath.signed_angle(350, 10, 360) == pytest.approx(20)
    # The curve by interpolation is the Bernstein form.
    rng = np.random.default_rng(142)
    for _ in range(20):
        p = rng.normal(size=(4, 2))
        t = rng.uniform()
        bernstein = ((1 - t) ** 3 * p[0] + 3 * (1 - t) ** 2 * t * p[1] + 3 * (1 - t) * t ** 2 * p[2] + t ** 3 * p[3])
        assert np.allclose(locopath.casteljau(p, t), bernstein)


def test_headings_of_directions_and_signed_angles(loco_rows):
    count = 0
    for row in loco_rows:
        if row[0] == "dir":
            x, y, ours = _floats(row)
            assert abs(locopath.signed_angle(ours, locopath.direction_to_heading_degrees((x, y)), 360)) < 1e-3, row
            count += 1
        elif row[0] == "signed":
            a, b, ours = _floats(row)
            assert ours == pytest.approx(locopath.signed_angle(a, b), abs=2e-5), row
            assert -math.pi - 1e-6 < ours <= math.pi + 1e-6
            count += 1
    assert count > 100


def test_curves_arc_tables_points_and_headings(loco_rows):
    curves = [row for row in loco_rows if row[0] == "bezier"]
    assert len(curves) == 40
    for row in curves:
        values = _floats(row)
        model = locopath.Bezier(np.array(values[:8]).reshape(4, 2))
        assert values[8] == pytest.approx(model.length, rel=1e-5, abs=1e-6)
        table = np.array(values[9:31]).reshape(11, 2)
        assert np.allclose(table[:, 0], model.s, atol=2e-6)
        assert np.allclose(table[:, 1], model.t, atol=1e-7)
        assert table[10, 0] == 1.0
        for d, x, y, heading in np.array(values[31:]).reshape(-1, 4):
            assert np.allclose((x, y), model.point(d), atol=2e-5), (row[:9], d)
            # Headings come from chords of a hundredth of the curve: float32 rounding shows.
            assert _same_heading(heading, model.heading(d), 2e-3), (row[:9], d, heading, model.heading(d))


def test_approach_points(loco_rows):
    rows = [row for row in loco_rows if row[0] == "approach"]
    assert len(rows) == 60
    branches = set()
    for row in rows:
        ax, ay, bx, by, h, r, qx, qy = _floats(row)
        model = locopath.approach_point((ax, ay), (bx, by), h, r)
        assert np.allclose((qx, qy), model, atol=5e-4), row
        dist = math.hypot(bx - ax, by - ay)
        alpha = abs(locopath.signed_angle(locopath.direction_to_heading((bx - ax, by - ay)), h))
        branches.add(0 if alpha < math.atan(r / dist) else 1 if alpha < math.pi / 2 else 2)
    assert branches == {0, 1, 2}


def test_bent_paths_and_their_frames(loco_rows):
    rows = [row for row in loco_rows if row[0] == "path"]
    assert len(rows) == 30
    for row in rows:
        start_has, start_facing, target_has, target_facing, count = row[1:6]
        count = int(count)
        corners = np.array([float(v) for v in row[6:6 + 2 * count]]).reshape(count, 2)
        curves = locopath.bent_path(corners, float(start_facing) if int(start_has) else None,
                                    float(target_facing) if int(target_has) else None)
        rest = row[6 + 2 * count:]
        cut = rest.index("frames")
        pieces = [np.array([float(v) for v in rest[k + 1:k + 9]]).reshape(4, 2)
                  for k in range(0, cut, 9)]
        assert len(pieces) == len(curves)
        for ours, model in zip(pieces, curves):
            assert np.allclose(ours, model.points, atol=1e-4), (ours, model.points)
        for values in np.array([float(v) for v in rest[cut + 1:]]).reshape(-1, 7):
            d, frame = values[0], values[1:]
            model = locopath.frame_at(curves, d)
            assert np.allclose(frame[4:], model[4:], atol=5e-4), (d, frame, model)
            assert np.allclose(frame[:4], model[:4], atol=3e-3), (d, frame, model)
