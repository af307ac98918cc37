"""A soldier of the path finder on the tactical squad's way, off-line (level.ini naming 2_182 of
the data set's variant "path_finder_182": the squad and the point 40 m along x of
"tactical_182", whose arrival ends nothing; the spawner's soldier of the list
[TacticHitReaction, TacticPathFinder]). Soldiers and their AI exist only in games that are not
networked, so no hosted game is run here.

The spawner's soldier joins the squad as it is made; the path finder walks it from its spawn
after the position the squad's planner gives it (the planner steps 8 m at a time to the
point), which the test build says at most once a second of full updates: the soldier starts at
the spawn, comes ever nearer the point and ends within a metre of its squad position there.
SIGTERM then ends the program with exit code 0 and nothing on standard error."""

import math
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import DEFAULT_TIMEOUT  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ARGS, SHUTDOWN  # noqa: E402

WALK = re.compile(r"CPathFinderTactic - soldier 'escort_spawner' at \(([-\d.]+), ([-\d.]+), "
                  r"[-\d.]+\) after (\d+) full updates, its squad position \(([-\d.]+), "
                  r"([-\d.]+), [-\d.]+\)\n")
ARRIVED = 1.0


def walks(out):
    return [tuple(float(v) for v in w) for w in WALK.findall(out)]


def arrived(out):
    goal = ds.SOLDIER_SPAWNER_AT[0] + ds.TACTICAL_POINT_OFFSET
    return any(abs(sx - goal) < 0.01 and math.hypot(x - sx, y - sy) < ARRIVED
               for x, y, _n, sx, sy in walks(out))


def test_the_path_finder_walks_its_soldier_to_the_squad_position_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "path_finder_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    deadline = time.monotonic() + DEFAULT_TIMEOUT
    while not arrived(server.stdout()):
        assert time.monotonic() < deadline and server.process.poll() is None, server.stdout()
        time.sleep(0.05)
    result = server.stop()
    assert result.returncode == 0, result
    steps = walks(result.stdout)
    x0, y0, _ = ds.SOLDIER_SPAWNER_AT
    goal = x0 + ds.TACTICAL_POINT_OFFSET
    assert math.hypot(steps[0][0] - x0, steps[0][1] - y0) < 0.01, steps
    # Ever nearer the point, a report at most once a second of full updates.
    distances = [math.hypot(x - goal, y - sy) for x, y, _n, _sx, sy in steps]
    ends = next(i for i, s in enumerate(steps) if abs(s[3] - goal) < 0.01 and
                math.hypot(s[0] - s[3], s[1] - s[4]) < ARRIVED)
    assert all(a > b for a, b in zip(distances[:ends], distances[1:ends + 1])), steps
    updates = [int(n) for _x, _y, n, _sx, _sy in steps]
    assert all(b - a >= 60 for a, b in zip(updates, updates[1:])), steps
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
