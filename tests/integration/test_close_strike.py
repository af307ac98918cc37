"""The player struck at close range, in the real program's off-line session (the data set's
variant "close_strike_101": the campaign mission 1_101, a level that is not multiplayer, carrying
2_182's world; one soldier of the fighters' squad, whose list is [TacticHitReaction, AgonyTactic,
HotSpotTactic, close combat, CoverPointTactic, FixedFireTactic], at its squad point; the off-line
player a few metres off, facing it; the soldiers' rifle may strike, and its bullets do no harm;
a timer ends the level a while in). Soldiers and their AI exist only in games that are not
networked, so no hosted game is run here.

The scripted pad walks the player up to the soldier and stops him there. The soldier closes in,
takes the player's attack rig and strikes him: the test build says each strike that reached its
target, with the target's health before and after it. The player is unhurt a second in (the
test build's report of his 60th update), the first strike takes the soldier weapon's melee
amount (read from the data set) from his full health, and each later one the same from what the
one before left, until one leaves him none: his death (the test build's report of his first
update dead) ends the campaign mission, and the program goes on to host its map list. Should the
strikes fail, the level's timer ends the mission instead, so the wait is bounded in game time.
SIGTERM: exit code 0, nothing on standard error."""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import (DAMAGE, DEATH, HOSTING, MAXIMUM,  # noqa: E402
                             MISSION_ENDED, SHUTDOWN, play_mission_until_hosting)

VARIANT = "close_strike_101"
STRIKE = re.compile(r"CSoldierAI - soldier '([^']*)' of team (\d+) strikes a (\w+) of team (\d+) "
                    r"for ([-\d.e+]+): health ([-\d.e+]+) to ([-\d.e+]+)\n")
# Stand while the soldier takes its squad point, walk up to it, then stand.
PAD_SCRIPT = """0
{walk} forward=1
{stop}
"""
WALK_FRAME, STOP_FRAME = 180, 206
REPORT_UPDATE = 60


def melee_amount():
    """The melee amount of the soldiers' rifle in the variant's level stream."""
    weapons = ds.level_stream("1_101", VARIANT)["weapon_types"]
    [rifle] = [w for w in weapons["enemy"] if w["id"] == ds.CLOSE_STRIKE_WEAPON]
    return float(rifle["value_y"])


def test_the_soldier_strikes_the_player_walked_up_to_it(tmp_path, monkeypatch):
    pad = tmp_path / "pad_script.txt"
    pad.write_text(PAD_SCRIPT.format(walk=WALK_FRAME, stop=STOP_FRAME))
    monkeypatch.setenv("AGFX_TEST_PAD_SCRIPT", str(pad))
    result = play_mission_until_hosting(tmp_path, monkeypatch, VARIANT, updates=REPORT_UPDATE)
    assert result.returncode == 0, result
    out = result.stdout
    assert "ERROR: AGFX_TEST_PAD_SCRIPT" not in out
    [maximum] = [float(m) for m in MAXIMUM.findall(out)]
    assert [float(h) for h in DAMAGE.findall(out)] == [maximum], out
    strikes = [(name, int(team), kind, int(side), float(amount), float(before), float(after))
               for name, team, kind, side, amount, before, after in STRIKE.findall(out)]
    assert strikes, out
    melee = melee_amount()
    assert melee > 0.0
    health = maximum
    for name, team, kind, side, amount, before, after in strikes:
        assert (name, team, kind, side) == ("fighter_spawner_0", 2, "player", 1), strikes
        assert amount == melee, strikes
        # Nothing but the strikes hurts him: each begins where the one before left him.
        assert before == health, strikes
        # A strike that would take more than is left leaves him at none.
        assert after == max(before - melee, 0.0), strikes
        health = after
    assert health == 0.0, strikes
    first = STRIKE.search(out).start()
    last = max(m.start() for m in STRIKE.finditer(out))
    death = DEATH.search(out)
    assert death is not None and float(death.group(1)) == 0.0, out
    assert DAMAGE.search(out).start() < first <= last < death.start(), out
    assert death.start() < out.index(MISSION_ENDED) < out.index(HOSTING), out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result
