"""Checks the character proxy's velocity solver against a general quadratic program: the
answer must be the velocity nearest the wanted one that closes on no plane faster than the
plane's distance allows over the step (a penetrating plane pushing out at no more than the
recovery speed), found here by SciPy's SLSQP rather than by active sets."""

import numpy as np
from scipy.optimize import minimize

STEP = 1.0 / 60.0
RECOVERY = 1.0


def _bounds(planes):
    normals, bounds = [], []
    for n, d, v in planes:
        relative = -d / STEP if d >= 0 else min(RECOVERY, -d / STEP)
        normals.append(n)
        bounds.append(float(np.dot(n, v)) + relative)
    return np.array(normals), np.array(bounds)


def test_solver_answers_the_nearest_allowed_velocity(physics_vectors):
    rows = physics_vectors("kit_proxy_solve.txt")
    assert len(rows) == 300
    for row in rows:
        assert row[0] == "solve"
        count = int(row[1])
        values = [float(v) for v in row[2:]]
        wanted = np.array(values[0:3])
        planes = []
        for k in range(count):
            p = values[3 + 7 * k: 10 + 7 * k]
            planes.append((np.array(p[0:3]), p[3], np.array(p[4:7])))
        answer = np.array(values[3 + 7 * count: 6 + 7 * count])
        normals, bounds = _bounds(planes)
        scale = max(1.0, float(np.max(np.abs(bounds))))
        # Allowed.
        assert np.all(normals @ answer >= bounds - 1e-4 * scale), (row, normals @ answer, bounds)
        result = minimize(
            lambda x: float(np.dot(x - wanted, x - wanted)), np.zeros(3),
            jac=lambda x: 2 * (x - wanted), method="SLSQP",
            constraints=[{"type": "ineq", "fun": lambda x: normals @ x - bounds,
                          "jac": lambda x: normals}],
            options={"ftol": 1e-12, "maxiter": 500})
        best = result.x
        assert np.all(normals @ best >= bounds - 1e-6 * scale), (row, result.message)
        # Nearest: the answer is allowed and no farther from the wanted velocity than the
        # program's optimum (which is unique: the objective is strictly convex).
        mine = float(np.dot(answer - wanted, answer - wanted))
        theirs = float(np.dot(best - wanted, best - wanted))
        assert mine <= theirs + 1e-3 * max(1.0, theirs), (row, answer, best, mine, theirs)
