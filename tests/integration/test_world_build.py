"""The world build of a generated level, off-line: 2_182's property database holds three
variable nodes, a "Squad", a class derived from it, a trigger created as "Squad", an object
of a class nobody registered, one whose type name is empty, two player starts, a deathmatch
mode, a basic trigger and a mounted gun that starts active (its line comes as the world
starts it, before the build's count), and its script data a trigger-volume tree. The level's "AI" step builds and starts the world and says
so once; a damaged database or tree ends the session with one error and the lobby."""

import copy
import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import anim, crc, navblock, sample_data_set  # noqa: E402
from test_level_load import TABLE_RELEASED, TABLES_READ, without_bot_lines  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL = "2_182"
LEVEL_COUNT = 1 + len(sample_data_set.MULTIPLAYER_LEVELS) + len(sample_data_set.CAMPAIGN_LEVELS)
# The level's animation data reports once before the world is built.
# The level's static object types are counted when its object pools are made.
# The level's relocation tables are read with the stream, the first held until the "Unload
# Relocation" step after the sky box.
# The level's sky box is made by the "Skybox" stage, after the object pools.
# The level's runtime rigs are prepared by the "AI" step, before the world is built.
ANIMATION = ("".join(f"RegisterAnimationBank - '{bank}': "
                     f"{len(anim.AVATAR_BODY_CLIPS)} entries, 0 transitions\n"
                     for bank in anim.AVATAR_BODY_BANKS) +
             "RegisterAnimationBank - 'Locomotion': 28 entries, 2 transitions\n"
             "RegisterAnimationBank - 'Rigs': 5 entries, 0 transitions\n" + TABLES_READ +
             "StaticObjectType - level '2_182': 4 records, 2 thrown\n"
             "SmartObjectTypeManager - level '2_182': 2 types, 5 states, 3 transitions, "
             "0 dropped\n"
             "Skybox_AttachWith - sky box made: layers 2, at 0.00 0.00 50.00, rates 0.500 0.250\n"
             + TABLE_RELEASED +
             "RelocateLevelAnimationTable: 46 animations\n"
             "NavRegions_Load - level '2_182': 400 regions\n"
             "PrepareRigs - level '2_182': 2 definitions, 6 points (5 bound), 2 collections, "
             "3 static rigs in the regions\n")
BUILT = ("World_BuildObjects - level '2_182': 21 entries, 10 by node type, 7 script objects, "
         "7 started\n")
GUN = (f"CMountedGun - '{sample_data_set.MOUNTED_GUN_NAME}' active, definition "
       f"0x{crc.crc32(sample_data_set.MOUNTED_GUN_DEFINITION.encode()):08x} found\n")
GAGS = "GagRegistry - level '2_182': 1 gags, 4 actions (1 null), 2 nav points\n"


def current(name):
    return f"LevelList::MakeCurrent - {name}, {LEVEL_COUNT} levels known\n"


def start(agfx, monkeypatch):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


def test_the_level_builds_its_objects_and_starts_them_once(agfx, monkeypatch):
    red, green, blue = sample_data_set.LOADABLE_LEVELS[LEVEL]
    loaded = f"TickLevelLoad - level '{LEVEL}' loaded, clear colour {red} {green} {blue}\n"
    server = start(agfx, monkeypatch)
    server.wait_for_output(loaded)
    time.sleep(1.0)
    assert server.process.poll() is None, "the session ended by itself"
    # Nothing registered twice, nothing refused: only these lines.
    # The compartment streamer's one line (test_level_load.py reads it) stands before the end.
    # The warning of the bots' missing archetype comes whenever the first bot spawns.
    out = without_bot_lines(server.stdout())
    streamed = [line for line in out.splitlines(True) if line.startswith("CCompartmentStreamer - ")]
    assert len(streamed) == 1, out
    assert out.replace(streamed[0], "") == current(LEVEL) + ANIMATION + GUN + BUILT + GAGS + loaded, out
    assert out.index(GAGS) < out.index(streamed[0]) < out.index(loaded), out

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(BUILT) == 1, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def _cut_database(monkeypatch):
    objects = copy.deepcopy(sample_data_set.LEVEL_OBJECTS[LEVEL])
    objects["truncate"] = 200
    monkeypatch.setitem(sample_data_set.LEVEL_OBJECTS, LEVEL, objects)


def _cut_tree(monkeypatch):
    script = copy.deepcopy(sample_data_set.LEVEL_SCRIPT_DATA[LEVEL])
    script["truncate"] = 60
    monkeypatch.setitem(sample_data_set.LEVEL_SCRIPT_DATA, LEVEL, script)


def _tree_past_the_world(monkeypatch):
    # The tree names the world index one past the world's last entry.
    entries = len(sample_data_set.LEVEL_OBJECTS[LEVEL]["instances"])
    script = copy.deepcopy(sample_data_set.LEVEL_SCRIPT_DATA[LEVEL])
    script["tree"]["right"]["entries"] = [2, entries]
    monkeypatch.setitem(sample_data_set.LEVEL_SCRIPT_DATA, LEVEL, script)


def _damaged_navigation(monkeypatch):
    # A BSP whose second node names itself: the level's regions are refused whole.
    forms = navblock.damaged_forms()
    monkeypatch.setitem(sample_data_set.NAV_BLOCKS, LEVEL, forms["bsp_cycle"])


@pytest.mark.parametrize("damage, reason", [
    (_cut_database, "its property database is damaged"),
    (_damaged_navigation, "its property database is damaged"),
    (_cut_tree, "its script data is damaged"),
    (_tree_past_the_world, "its script data is damaged"),
], ids=["cut database", "damaged navigation", "cut tree", "tree past the world"])
def test_damaged_level_data_sends_the_server_back_to_its_lobby(agfx, monkeypatch, damage, reason):
    damage(monkeypatch)
    error = (f"ERROR:\tLevel '{LEVEL}' could not be loaded ({reason}); "
             "the server returns to its lobby\n")
    server = start(agfx, monkeypatch)
    server.wait_for_output(current("1_99"))
    server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
    time.sleep(1.0)
    assert server.process.poll() is None, "the lobby wait ended by itself"

    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == error, result
    assert "World_BuildObjects" not in result.stdout, result
    assert "TickLevelLoad" not in result.stdout, result
    assert result.stdout.endswith(SHUTDOWN), result
