"""The level's own player off-line: the server loads 2_182, whose "PlayerTuning" node the
world build reads, builds the level's CPlayer in the step "Player" and updates it every frame.
A test build's AGFX_TEST_PLAYER_UPDATES=N makes the player's N-th update say what it was tuned
with and where its look has come to; SIGTERM then ends the program in order, with nothing on
stderr (clean sanitizers)."""

import math
import pathlib
import re
import struct
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import player_tuning, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL = "2_182"
UPDATES = 100
LOOK = re.compile(r"PlayerLook - player 0: pitch curve (\S+) (\S+) (\S+), yaw curve (\S+) (\S+) "
                  r"(\S+), pitch (\S+), pitch rate (\S+), yaw (\S+), yaw rate (\S+), "
                  r"position (\S+) (\S+) (\S+)\n")
REST_PITCH = -0.04363323
REPORT = re.compile(r"PlayerUpdates - player 0: (\d+) updates, forward speed ([-\d.e+]+), "
                    r"medkits (-?\d+), maximum health ([-\d.e+]+)\n")


def start(agfx, monkeypatch, level=LEVEL):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {level}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    return agfx.start(*ARGS)


def test_the_tuned_player_is_built_and_updated_every_frame(agfx, monkeypatch):
    server = start(agfx, monkeypatch)
    server.wait_for_output("PlayerUpdates - player 0:")
    server.wait_for_output("PlayerLook - player 0:")
    server.wait_for_output("yaw rate")
    result = server.stop()
    assert result.returncode == 0, result
    reports = REPORT.findall(result.stdout)
    assert len(reports) == 1, result.stdout
    updates, forward, medkits, health = reports[0]
    _assert_the_look_takes_the_controller_curves_and_rests(result.stdout)
    words, _fields, _curves = player_tuning.expected()
    by_name = {word: key for word, key, *_rest in player_tuning.KEYS}
    assert by_name[0] == 0x6a6733ef and by_name[145] == 0x7ee553f9
    assert int(updates) == UPDATES
    # The level's values, not the defaults (4 and 5).
    assert float(forward) == words[0]
    assert int(medkits) == words[145]
    # Off-line: the maximum health of the difficulty (1 by default) or of multiplayer.
    assert float(health) in (words[107], words[110]), health
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_level_without_the_node_keeps_the_defaults(agfx, monkeypatch):
    server = start(agfx, monkeypatch, level="2_245")
    server.wait_for_output("PlayerUpdates - player 0:")
    server.wait_for_output("maximum health")
    result = server.stop()
    assert result.returncode == 0, result
    reports = REPORT.findall(result.stdout)
    assert len(reports) == 1, result.stdout
    assert reports[0] == (str(UPDATES), "4", "5", "0"), reports
    assert result.stderr == "", result


def _f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _assert_the_look_takes_the_controller_curves_and_rests(stdout):
    looks = LOOK.findall(stdout)
    assert len(looks) == 1, stdout
    values = [float(v) for v in looks[0]]
    assert all(math.isfinite(v) for v in values), values
    entry = sample_data_set.LEVEL_CONTROLLER_TUNING[LEVEL][0]
    # The controller entry's points, not the level node's (the node leaves them alone).
    for got, wanted in zip(values[0:6], entry["pitch"] + entry["yaw"]):
        assert math.isclose(got, _f32(wanted), rel_tol=1e-5), (values, entry)
    _words, _fields, curves = player_tuning.expected()
    node = [curves[name][i][1] for name in ("pitch", "yaw") for i in (1, 2, 3)]
    assert all(not math.isclose(got, _f32(n), rel_tol=1e-5) for got, n in zip(values, node))
    # Nothing moved the view: after 100 updates the pitch is where it started, a new life's
    # rest or (no life placed yet) the construction's 0.
    pitch, pitch_rate, yaw, yaw_rate = values[6:10]
    assert _f32(pitch) in (_f32(REST_PITCH), 0.0)
    assert pitch_rate == 0.0 and yaw_rate == 0.0
    assert yaw == 0.0




SPAWN = re.compile(r"PlayerSpawn - player 0: position (\S+) (\S+) (\S+), medkits (-?\d+), "
                   r"script (\d), inventory \[([\d ]*)\], in hand (\d+)\n")
NO_START = "WARNING: PlaceAtStart - no player start of group 1; the player stays\n"


def _start_values(level, name):
    start = next(i for i in sample_data_set.LEVEL_OBJECTS[level]["instances"] if i["name"] == name)
    return start["transform"][9:12], start["values"]


def test_the_first_life_begins_at_the_first_groups_start_with_a_script_object(agfx, monkeypatch):
    server = start(agfx, monkeypatch)
    server.wait_for_output("PlayerSpawn - player 0:")
    server.wait_for_output("yaw rate")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    spawns = SPAWN.findall(result.stdout)
    assert len(spawns) == 1, result.stdout
    x, y, z, medkits, script, inventory, in_hand = spawns[0]
    position, values = _start_values(LEVEL, "player_start_axis")
    assert values[sample_data_set.PLAYER_START_GROUP] == 1
    assert [float(x), float(y), float(z)] == position
    assert script == "1"
    # The start's kits plus the bonus of the default difficulty (1), within the tuning's
    # maximum.
    words, _fields, _curves = player_tuning.expected()
    assert int(medkits) == min(values[sample_data_set.PLAYER_START_MEDKITS] + 1, words[145])
    # 2_182 is a multiplayer level: its off-line game takes the loadout of the game settings,
    # which name no weapons, not the start's.
    assert (inventory, in_hand) == ("", "0")
    assert NO_START not in result.stdout


def test_a_start_without_kits_or_loadout_gives_the_bonus_and_an_empty_inventory(agfx,
                                                                                 monkeypatch):
    server = start(agfx, monkeypatch, level="2_245")
    server.wait_for_output("PlayerSpawn - player 0:")
    server.wait_for_output("maximum health")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    assert NO_START not in result.stdout
    spawns = SPAWN.findall(result.stdout)
    assert len(spawns) == 1, result.stdout
    x, y, z, medkits, script, inventory, in_hand = spawns[0]
    position, _values = _start_values("2_245", "player_start")
    assert [float(x), float(y), float(z)] == position
    assert (script, inventory, in_hand) == ("1", "", "0")
    # The default difficulty's bonus alone.
    assert int(medkits) == 1


HAND = re.compile(r"PlayerHand - player 0: inventory \[([\d ]*)\], in hand (\d+), "
                  r"script state (\S+)\n")
CAMPAIGN_LEVEL = "1_101"


def _hand(stdout):
    hands = HAND.findall(stdout)
    assert len(hands) == 1, stdout
    return hands[0]


def test_a_single_player_life_takes_the_starts_loadout_with_the_gun_ready_in_hand(agfx,
                                                                                  monkeypatch):
    # The campaign mission carries 2_182's world; a level that is not multiplayer gives the
    # start's own loadout: the gun equipped, the grenades in their slot.
    sample_data_set.write(agfx.workdir, variant="campaign_182")
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {CAMPAIGN_LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    monkeypatch.setenv("AGFX_TEST_PLAYER_UPDATES", str(UPDATES))
    server = agfx.start(*ARGS)
    server.wait_for_output("PlayerHand - player 0:")
    server.wait_for_output("yaw rate")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    _position, values = _start_values(LEVEL, "player_start_axis")
    primary = values[sample_data_set.LOADOUT_PRIMARY]
    grenade = values[sample_data_set.LOADOUT_GRENADE]
    weapons = sample_data_set.LEVEL_PLAYER_WEAPON_TYPES[LEVEL]["weapons"]
    rifle = next(w for w in weapons if w["id"] == primary)
    assert rifle["weapon_class"] == 0x03EAA50A  # a gun of the "WeaponScript" class
    inventory, in_hand, state = _hand(result.stdout)
    assert inventory.split() == [str(primary), str(grenade)], result.stdout
    assert (in_hand, state) == (str(primary), "Idle"), result.stdout
    spawns = SPAWN.findall(result.stdout)
    assert len(spawns) == 1, result.stdout
    assert spawns[0][5].split() == [str(primary), str(grenade)], spawns


@pytest.mark.parametrize("level", [LEVEL, "2_245"])
def test_a_multiplayer_levels_off_line_life_holds_no_weapon_of_its_own(agfx, monkeypatch, level):
    # Off-line on a multiplayer level the game is multiplayer: its loadout is the game
    # settings', which name none on a dedicated server; 2_245's start has no loadout keys.
    server = start(agfx, monkeypatch, level=level)
    server.wait_for_output("PlayerHand - player 0:")
    server.wait_for_output("maximum health")
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    assert _hand(result.stdout) == ("", "0", "none"), result.stdout
