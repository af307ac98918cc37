"""Death from above against the off-line player (the data set's variant "death_from_above_101":
the campaign mission 1_101, a level that is not multiplayer, carrying 2_182's world, with a
tactic rig trigger's jump rig on the ground ahead of the player, facing him, an escort squad
whose one point stands on the rig and a soldier whose archetype's list is the hit reaction,
death from above and fixed fire). The world has no balcony: a rig where the soldier sees the
player serves.

- The soldier made behind the rig reaches its squad point, takes the rig and fires from it: the
  test build says the first burst from a jump rig, at the rig's place.
- The player's health falls after that line: the test build's report of the player's 200th
  update is below the maximum, and his death ends the campaign mission, so that the program goes
  on to host its map list.
- SIGTERM: exit code 0, nothing on standard error."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import (HOSTING, MISSION_ENDED, SHUTDOWN,  # noqa: E402
                             play_mission_until_hosting, reported_health)

MADE = "CSoldier - 'Smith' made at"
REACHED = "CSquadObjective - point 'jump_post' of squad"
RIG_FIRE = ("CDeathFromAboveTactic - soldier 'jumper_spawner' fires from the rig at "
            "(%.2f, %.2f, %.2f)\n" % ds.DFA_RIG_AT)


def test_the_soldier_fires_from_the_jump_rig_and_hurts_the_player(tmp_path, monkeypatch):
    result = play_mission_until_hosting(tmp_path, monkeypatch, "death_from_above_101")
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(RIG_FIRE) == 1, out
    assert out.index(MADE) < out.index(REACHED) < out.index(RIG_FIRE), out
    health, maximum, reported_at = reported_health(out)
    assert health < maximum, (health, maximum)
    assert (out.index(RIG_FIRE) < reported_at < out.index(MISSION_ENDED)
            < out.index(HOSTING)), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
