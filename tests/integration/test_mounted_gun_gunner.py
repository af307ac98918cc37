"""A soldier mans the level's mounted gun in the real program's off-line session (the data set's
variant "gunner_101": the campaign mission 1_101, a level that is not multiplayer, carrying
2_182's world with the gun's rig definition among its rigs, an escort squad whose one point
stands on the gun and a soldier whose tactics list names "MMGTactic" first).

- Off-line: the gun's line names its definition, found; the soldier made behind it walks to the
  gun's rig and takes it, and the gun says it is manned by a soldier of team 2; its bursts (a
  list whose only other tactic is the hit reaction) take the player's health: the test build's
  report of the player's 200th update (or of its death, if sooner), after the manning, is below
  the maximum, and the
  player's death ends the campaign mission, so that the program goes on to host its map list.
  SIGTERM: exit code 0, nothing on standard error.
- Hosted, the same objects on 2_182: the gun stands (its line as off-line) and nobody mans it, a
  hosted game having no soldiers; SIGTERM: exit code 0, nothing on standard error."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import (HOSTING, MISSION_ENDED, SHUTDOWN,  # noqa: E402
                             play_mission_until_hosting, reported_health)
from test_online_server import start_with_standin  # noqa: E402

GUN_ACTIVE = (f"CMountedGun - '{ds.MOUNTED_GUN_NAME}' active, definition "
              f"0x{crc.crc32(ds.MOUNTED_GUN_DEFINITION.encode()):08x} found\n")
MANNED = f"CMountedGun - '{ds.MOUNTED_GUN_NAME}' manned by a soldier of team 2\n"
LOADED = "TickLevelLoad - level '1_101' loaded"
MADE = "CSoldier - 'Smith' made at"


def test_the_soldier_mans_the_gun_off_line(tmp_path, monkeypatch):
    result = play_mission_until_hosting(tmp_path, monkeypatch, "gunner_101")
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(GUN_ACTIVE) >= 1, out
    # The gun stands before the level is loaded; its soldier is made after, and mans it then.
    assert out.index(GUN_ACTIVE) < out.index(LOADED) < out.index(MADE) < out.index(MANNED), out
    health, maximum, reported_at = reported_health(out)
    assert health < maximum, (health, maximum)
    assert out.index(MANNED) < reported_at < out.index(MISSION_ENDED) < out.index(HOSTING), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_hosted_nobody_mans_the_gun(tmp_path):
    server, control = start_with_standin(tmp_path, ["-timeLimit:0"], variant="gunner_101")
    result = None
    try:
        server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
        server.wait_for_output(GUN_ACTIVE)
        server.wait_for_output("TickLevelLoad - level '2_182' loaded")
        result = server.stop()
    finally:
        if result is None:
            server.stop()
    assert result.returncode == 0, result
    assert "manned" not in result.stdout and "CSoldierAI" not in result.stdout, result.stdout
    assert result.stderr == "", result
