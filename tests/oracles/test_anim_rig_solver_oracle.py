"""The aim solver frame by frame (3 and 5 joints; targets ahead, aside and behind; switched
off for the fade) against tools/datagen/rigsolver.py, whose turns are checked against SciPy."""

import pathlib
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

from datagen import rigsolver  # noqa: E402


def test_turn_unturn_and_product_agree_with_scipy():
    Rotation = pytest.importorskip("scipy.spatial.transform").Rotation
    rng = np.random.default_rng(54)
    for _ in range(200):
        p = rigsolver.normalised(rng.normal(size=4))
        q = rigsolver.normalised(rng.normal(size=4))
        v = rng.normal(size=3)
        assert np.allclose(rigsolver.turn(q, v), Rotation.from_quat(q).apply(v), atol=1e-9)
        assert np.allclose(rigsolver.unturn(q, v), Rotation.from_quat(q).inv().apply(v), atol=1e-9)
        ours = rigsolver.product(p, q)
        theirs = (Rotation.from_quat(p) * Rotation.from_quat(q)).as_quat()
        assert np.allclose(ours, theirs, atol=1e-9) or np.allclose(ours, -theirs, atol=1e-9)
        # nlerp by 1 gives the first, by 0 the second (up to sign).
        assert np.allclose(abs(rigsolver.nlerp(p, q, 1.0) @ p), 1.0)
        assert np.allclose(abs(rigsolver.nlerp(p, q, 0.0) @ q), 1.0)


def _same(ours, theirs):
    """Quaternions alike up to sign; float32 against float64."""
    return all(np.allclose(a, b, atol=5e-4) or np.allclose(a, -b, atol=5e-4) for a, b in zip(ours, theirs))


def _cases(rows):
    cases = []
    for row in rows:
        if row[0] == "case":
            n = int(row[2])
            parents = [int(v) for v in row[3:3 + n]]
            top, end, tip = (int(v) for v in row[3 + n:6 + n])
            rate, max_angle = float(row[6 + n]), float(row[7 + n])
            cases.append({"name": row[1], "parents": parents, "setup": (top, end, tip, rate, max_angle),
                          "frames": []})
        elif row[0] == "base":
            values = [float(v) for v in row[1:]]
            cases[-1]["base"] = [(np.array(values[7 * j:7 * j + 4]), np.array(values[7 * j + 4:7 * j + 7]))
                                 for j in range(len(cases[-1]["parents"]))]
        else:
            cut = row.index("records")
            values = [float(v) for v in row[2:cut]]
            records = np.array([float(v) for v in row[cut + 1:]]).reshape(-1, 4)
            cases[-1]["frames"].append((int(row[1]), values[0], np.array(values[1:4]),
                                        np.array(values[4:]).reshape(-1, 4), records))
    return cases


def test_aim_solver_frame_by_frame(anim_vectors):
    cases = _cases(anim_vectors("anim_rig_solver.txt"))
    assert {c["name"] for c in cases} == {f"{n}-{t}" for n in ("three", "five") for t in ("ahead", "aside", "behind")}
    for case in cases:
        top, end, tip, rate, max_angle = case["setup"]
        model = rigsolver.AimSolver(case["parents"], top, end, tip, rate, max_angle)
        base_rot = [q for q, _ in case["base"]]
        trans = [t for _, t in case["base"]]
        cosines = []
        faded_at = None
        for index, (on, dt, target, ours, records) in enumerate(case["frames"]):
            model.switch(bool(on))
            if index:
                # Each frame starts from the records ours ended the last with, so that float32
                # rounding never adds up over the run.
                model.records = [r.astype(np.float64) for r in case["frames"][index - 1][4]]
            model.target = target
            before = [r.copy() for r in model.records]
            rotations = [q.copy() for q in base_rot]
            close = model.solve(dt, rotations, trans)
            if not _same(ours, rotations) and close:
                # A straight-ahead test too close to call in float32: ours may take the other way.
                model.records = before
                rotations = [q.copy() for q in base_rot]
                model.solve(dt, rotations, trans, flipped=close)
            assert _same(ours, rotations), (case["name"], index, ours, np.array(rotations))
            assert _same(records, model.records), (case["name"], index)
            if on:
                cosines.append(rigsolver.aim_cosine(model, rotations, trans))
            elif faded_at is None and not model.fading:
                faded_at = index
        # The fade from full takes a quarter second of the frames' steps, then the pose is the
        # animated one again.
        first_off = next(i for i, f in enumerate(case["frames"]) if not f[0])
        steps = [f[1] for f in case["frames"][first_off:faded_at + 1]]
        assert sum(steps[:-1]) < 0.25 <= sum(steps) + 1e-6, (case["name"], steps)
        for _, _, _, ours, _ in case["frames"][faded_at + 1:]:
            assert np.allclose(ours, np.array(base_rot), atol=1e-6), case["name"]
        # Within the chain's reach (about its joint count times the max angle) the tip comes to
        # point at the target; beyond it, every case still turns toward it.
        if case["name"].endswith("ahead") or case["name"] == "five-aside":
            assert cosines[-1] > 0.9999, (case["name"], cosines[-1])
        else:
            assert cosines[-1] > cosines[0] + 0.3, (case["name"], cosines[0], cosines[-1])
