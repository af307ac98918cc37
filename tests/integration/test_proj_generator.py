"""The level's projectile generator in the real program's off-line session: on the campaign
mission 1_101 (the data set's variant "gun_101", a level that is not multiplayer) a one-shot
generator 10 m from the player's start, facing it, fires the players' rifle at the level's
player. The test build's report of the player's 20th update shows the bullet's whole damage
taken off the player's health; the same mission without the generator ("campaign_182") leaves
it whole. SIGTERM then ends the program with exit code 0 and nothing on standard error."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import DAMAGE, MAXIMUM  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
UPDATES = 20


@pytest.mark.parametrize("variant, taken", [("gun_101", ds.RIFLE_BULLET_DAMAGE),
                                            ("campaign_182", 0.0)])
def test_the_generators_shot_hurts_the_level_player(agfx, monkeypatch, variant, taken):
    ds.write(agfx.workdir, variant)
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    server = agfx.start(*ARGS)
    server.wait_for_output("PlayerDamage - player 0:")
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    health = DAMAGE.findall(out)
    maximum = MAXIMUM.findall(out)
    assert len(health) == 1 and len(maximum) == 1, out
    assert float(health[0]) == float(maximum[0]) - taken, (health, maximum)
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
