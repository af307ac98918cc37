"""A squad of fighters takes a wall of cover rigs and shoots the player, in the real program's
off-line session (the data set's variant "cover_wall_101": the campaign mission 1_101, a level
that is not multiplayer, carrying 2_182's world; three cover rigs in a row with the squad's one
point on the middle one, two spawners of the squad whose soldiers run [TacticHitReaction,
AgonyTactic, HotSpotTactic, close combat, CoverPointTactic, FixedFireTactic]; the off-line
player 25 m off in the open). Soldiers and their AI exist only in games that are not
networked, so no hosted game is run here.

Each soldier takes a rig of the wall (the test build says each soldier's first cover once),
each its own; their fire takes the player's health (the test build's report of the player's
200th update, or of its death if sooner, is below the maximum), and the player's death ends the campaign mission after
both covers, so that the program goes on to host its map list. SIGTERM: exit code 0, nothing
on standard error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import (MISSION_ENDED, SHUTDOWN, HOSTING,  # noqa: E402
                             play_mission_until_hosting, reported_health)

COVER = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) takes cover at "
                   r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\)\n")


def test_the_fighters_take_the_wall_and_shoot_the_player_off_line(tmp_path, monkeypatch):
    result = play_mission_until_hosting(tmp_path, monkeypatch, "cover_wall_101")
    assert result.returncode == 0, result
    out = result.stdout
    covers = COVER.findall(out)
    assert sorted((name, int(team)) for name, team, *_ in covers) == [
        ("fighter_spawner_0", 2), ("fighter_spawner_1", 2)], out
    wall = {(x, y) for x, y, _z in ds.cover_wall_rigs()}
    taken = [(float(x), float(y)) for _n, _t, x, y, _z in covers]
    assert set(taken) <= wall and len(set(taken)) == 2, (taken, wall)
    health, maximum, reported_at = reported_health(out)
    assert health < maximum, (health, maximum)
    last_cover = max(m.start() for m in COVER.finditer(out))
    assert last_cover < out.index(MISSION_ENDED) < out.index(HOSTING), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
