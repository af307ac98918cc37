"""A grenade thrown by the scripted pad near a soldier that reacts to it (the data set's variant
"pad_grenade_101": the campaign mission 1_101, a level that is not multiplayer, where a grenade
at rest warns the soldiers; 2_182's world; a soldier spawner ahead of the player, whose
soldier's list is the hit reaction and the grenade reactions).

- The pad takes the grenade up (the rifle is lowered and the grenade raised, each waiting for
  its arms clip to end), primes it and lets it go; the test build's report of the player's
  hand at its last update names the grenade in hand.
- The soldier, made before the throw, evades the grenade or handles it (throws it back or kicks
  it away): the test build says the first reaction of each kind with the danger's place, which
  lies between the player and the soldier; it comes before the player's last update.
- SIGTERM: exit code 0, nothing on standard error."""

import math
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from offline_mission import ARGS, SHUTDOWN  # noqa: E402

# Player updates the run lasts: the pad's script is over by half of them.
UPDATES = 1200
GRENADE_TYPE = 30
MADE = "CSoldier - 'Smith' made at"
REACTION = re.compile(r"CGrenadeReactionsTactic - soldier 'grenadier_spawner' "
                      r"(evades|throws back|kicks away) the danger at "
                      r"\(([-\d.]+), ([-\d.]+), ([-\d.]+)\)\n")
HAND = re.compile(r"PlayerHand - player 0: inventory \[([\d ]*)\], in hand (\d+), ")
LAST_UPDATE = "PlayerLook - player 0:"
# Stand still, take the grenade up, prime it for a moment and let it go toward the soldier;
# then stand with the next one in hand.
SCRIPT = """0
30 thrown_weapon
31
150 fire
165
"""


def test_the_soldier_reacts_to_the_pads_grenade(agfx, monkeypatch):
    ds.write(agfx.workdir, "pad_grenade_101")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 1_101\n")
    script = agfx.workdir / "pad_script.txt"
    script.write_text(SCRIPT)
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    monkeypatch.setenv("AGFX_TEST_PAD_SCRIPT", str(script))
    server = agfx.start(*ARGS)
    result = None
    try:
        server.wait_for_output(LAST_UPDATE)
        result = server.stop()
    finally:
        if result is None:
            server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    out = result.stdout
    assert "ERROR: AGFX_TEST_PAD_SCRIPT" not in out, out
    assert out.endswith(SHUTDOWN), out

    reactions = REACTION.findall(out)
    assert reactions, out
    first = REACTION.search(out)
    assert out.index(MADE) < first.start() < out.index(LAST_UPDATE), out
    # The danger is the pad's grenade: ahead of the player, within its blast of the soldier.
    px, py, _ = ds.GRENADE_PLAYER_AT
    sx, sy, _ = ds.GRENADE_SOLDIER_AT
    for _kind, x, y, _z in reactions:
        x, y = float(x), float(y)
        assert y > py, (x, y)
        assert math.hypot(x - sx, y - sy) < 6.0, (x, y)

    [(inventory, in_hand)] = HAND.findall(out)
    assert str(GRENADE_TYPE) in inventory.split(), inventory
    assert int(in_hand) == GRENADE_TYPE, out
