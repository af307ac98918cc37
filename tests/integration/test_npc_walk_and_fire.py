"""A soldier of the NPC spawner walks from its spawn to its squad's point and fires at the
player, in the real program's off-line session (the data set's variant "walk_and_fire_101":
the campaign mission 1_101, a level that is not multiplayer, carrying 2_182's world; the
squad's one point 50 m along x from the spawner, whose soldier (team 2) runs
[TacticHitReaction, FixedFireTactic, TacticPathFinder] and has the soldiers' own rigs; the
off-line player 25 m off the way, a little beyond the point). Soldiers and their AI exist only
in games that are not networked, so no hosted game is run here.

Fixed fire is asked first at each run and keeps the soldier on its squad position: away from
it, with no visible target within 18 m, it walks the soldier there into its spare rig, a leg
at a time (the test build says where the soldier stands at most once a second of full updates,
and each walk it starts). A leg begun once the soldier has the player as its target carries
the fire while moving: the player's health falls (the test build's report of its N-th update,
after the walk). Fixed fire, not the path finder behind it, brings the soldier there: the path
finder is asked only once the soldier stands at the point. SIGTERM: exit code 0, nothing on
standard error."""

import math
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import DEFAULT_TIMEOUT  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import ARGS, DAMAGE, DEATH, SHUTDOWN, reported_health  # noqa: E402

SOLDIER = "walk_fire_spawner"
NUMBER = r"(-?[\d.]+)"
AT = rf"\({NUMBER}, {NUMBER}, {NUMBER}\)"
RUN = re.compile(rf"CFixedFireTactic - soldier '{SOLDIER}' at {AT} after (\d+) full updates, "
                 rf"its squad position {AT}\n")
WALK = re.compile(rf"CFixedFireTactic - soldier '{SOLDIER}' walks from {AT} to its squad "
                  rf"position {AT}, engaging ([01])\n")
PATH_FINDER = re.compile(rf"CPathFinderTactic - soldier '{SOLDIER}' at ")
# The point's radius: a soldier within it stands at its squad position.
ARRIVED = ds.SQUAD_POINT_RADIUS
HOLD_DISTANCE = 18.0
UPDATES = 600


def runs(out):
    return [tuple(float(v) for v in m.groups()) for m in RUN.finditer(out)]


def at_point(x, y):
    point = ds.walk_fire_point()
    return math.hypot(x - point[0], y - point[1]) <= ARRIVED


def arrived(out):
    return any(at_point(x, y) for x, y, *_ in runs(out))


def test_the_npc_spawners_soldier_walks_to_its_point_and_fires_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "walk_and_fire_101")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    server = agfx.start(*ARGS)
    deadline = time.monotonic() + DEFAULT_TIMEOUT
    while not (arrived(server.stdout()) and (DAMAGE.search(server.stdout()) or
                                             DEATH.search(server.stdout()))):
        assert time.monotonic() < deadline and server.process.poll() is None, server.stdout()
        time.sleep(0.05)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    steps = runs(out)
    spawn, point, player = ds.WALK_FIRE_SPAWNER_AT, ds.walk_fire_point(), ds.walk_fire_player()
    # Asked first where it was made, its squad position at the point all along.
    assert math.hypot(steps[0][0] - spawn[0], steps[0][1] - spawn[1]) < 0.01, steps
    assert all(math.hypot(s[4] - point[0], s[5] - point[1]) < 0.01 for s in steps), steps
    # Fixed fire walked it there, leg by leg, each from nearer the point than the last, some of
    # them firing; never nearer the player than the distance of a hold.
    walks = [tuple(float(v) for v in m.groups()) for m in WALK.finditer(out)]
    assert len(walks) >= 2, out
    assert math.hypot(walks[0][0] - spawn[0], walks[0][1] - spawn[1]) < 0.01, walks
    assert all(math.hypot(w[3] - point[0], w[4] - point[1]) < 0.01 for w in walks), walks
    left = [math.hypot(w[0] - point[0], w[1] - point[1]) for w in walks]
    assert all(a > b for a, b in zip(left, left[1:])), walks
    assert any(w[6] == 1 for w in walks), walks
    there = next(m for m in RUN.finditer(out) if at_point(float(m.group(1)), float(m.group(2))))
    assert there.start() > WALK.search(out).start(), out
    assert all(math.hypot(s[0] - player[0], s[1] - player[1]) > HOLD_DISTANCE for s in steps), steps
    # The path finder behind it is asked only once fixed fire leaves the soldier at the point.
    assert all(m.start() > there.start() for m in PATH_FINDER.finditer(out)), out
    # Its fire took the player's health.
    health, maximum, _at = reported_health(out)
    assert health < maximum, (health, maximum)
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
