"""A tactical squad's planner on 2_182, off-line (the data set's variant "tactical_182": the
squad definition of kind 0 whose one route point lies 40 m along x from its soldier spawner's
spot, over the level's navigation block; the point's second parameter of 20 makes the members
count as arrived within 70 m, and its arrival sends EndLevel to a level end).

The spawner's soldier joins the squad as it is made. The planner starts where the soldier
stands and steps along the navigation path 8 m at a time, each step after the minimum 0.5 s,
the last onto the point itself; the planner inside the point's volume is the point's arrival,
whose message ends the level. The off-line session loads the level again and the squad walks
again from its start. SIGTERM then ends the program with exit code 0 and nothing on standard
error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ARGS, ENDED, LOADED, MADE, SHUTDOWN, wait_for_count  # noqa: E402
from test_squads import REACHED  # noqa: E402

STEP = re.compile(r"CTacticalSquadBehaviour - squad 0x([0-9a-f]{8}) state (\d+) at "
                  r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\)\n")
ADVANCING, FINAL, ARRIVED = 5, 3, 2


def test_the_tactical_squads_planner_walks_to_its_point_and_ends_the_level_each_time(agfx, monkeypatch):
    ds.write(agfx.workdir, "tactical_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    squad = "%08x" % crc.crc32(ds.TACTICAL_SQUAD)
    x0, y0, _ = ds.SOLDIER_SPAWNER_AT
    goal = x0 + ds.TACTICAL_POINT_OFFSET
    # Only the levels seen ending before the stop count.
    for run in out.split(ENDED)[:2]:
        assert run.count(LOADED) == 1, run
        made = MADE.findall(run)
        assert [tuple(float(v) for v in m) for m in made] == [ds.SOLDIER_SPAWNER_AT], run
        steps = [(int(s[1]), float(s[2]), float(s[3])) for s in STEP.findall(run) if s[0] == squad]
        assert steps, run
        # 8 m a step along x from the spawner's spot, then the point itself.
        advancing = [s for s in steps if s[0] == ADVANCING]
        xs = [round(x, 2) for _, x, _ in advancing]
        assert xs == [x0 + 8.0 * (i + 1) for i in range(len(xs))], steps
        assert all(abs(y - y0) < 0.01 for _, _, y in steps), steps
        finals = [s for s in steps if s[0] in (FINAL, ARRIVED)]
        assert finals and abs(finals[0][1] - goal) < 0.01, steps
        assert steps.index(finals[0]) == len(advancing), steps
        reached = REACHED.findall(run)
        assert [(r[0], r[1]) for r in reached] == [("tactical_goal", squad)], run
        assert run.rindex("tactical_goal") > run.rindex(LOADED), run
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
