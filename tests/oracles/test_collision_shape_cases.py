"""The collision shapes' case table is what its NumPy generator answers for its inputs, and it
reaches both answers of every kind."""

import collections
import importlib.util
import pathlib

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
_FOUND = importlib.util.spec_from_file_location("collision_shape_cases",
                                                HERE / "collision_shape_cases.py")
cases = importlib.util.module_from_spec(_FOUND)
_FOUND.loader.exec_module(cases)


def test_table_answers_are_the_generators():
    lines = (HERE / "data" / "collision_shape_cases.txt").read_text().splitlines()
    outcomes = collections.Counter()
    for line in lines:
        left, right = line.split("|")
        kind, *inputs = left.split()
        expected = [float(v) for v in right.split()]
        _, answer = cases.KINDS[kind]
        got = answer(np.array([float(v) for v in inputs]))
        assert got is not None, line
        np.testing.assert_allclose(expected, got, atol=1e-6, err_msg=line)
        outcomes[(kind, int(expected[0]))] += 1
    for kind in cases.KINDS:
        assert outcomes[(kind, 1)] > 20 and outcomes[(kind, 2)] > 20, (kind, outcomes)
    assert sum(outcomes.values()) == cases.COUNT * len(cases.KINDS)


def test_generator_rewrites_a_table_of_the_same_form(tmp_path):
    out = tmp_path / "cases.txt"
    cases.main(["collision_shape_cases.py", str(out)])
    written = out.read_text().splitlines()
    assert len(written) == cases.COUNT * len(cases.KINDS)
    assert {line.split()[0] for line in written} == set(cases.KINDS)


def test_box_pairs_agree_with_a_cloud_of_sample_points():
    """No sample point of either box lies in the other when the pair is separate, and the
    samples witness nearly every overlap."""
    lines = (HERE / "data" / "collision_shape_cases.txt").read_text().splitlines()
    witnessed = overlapping = 0
    for line in lines:
        left, right = line.split("|")
        kind, *inputs = left.split()
        if kind != "box_box":
            continue
        x = np.array([float(v) for v in inputs])
        ca, ha, A = cases.box_parts(x[1:16])
        cb, hb, B = cases.box_parts(x[16:31])
        seen = (cases.boxes_overlap_by_samples(ca, ha, A, cb, hb, B)
                or cases.boxes_overlap_by_samples(cb, hb, B, ca, ha, A))
        if int(float(right.split()[0])) == 1:
            assert not seen, line
        else:
            overlapping += 1
            witnessed += seen
    assert overlapping > 20 and witnessed >= 0.9 * overlapping
