"""The level logic of a generated free-for-all level, on the real server: 2_182's world build
makes its deathmatch mode, its basic trigger and its mounted gun as script objects, the gun
comes up active at the level's start, the frames run with the mode in the scene until the
operator stops the server, and the server ends cleanly."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import crc, sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL = "2_182"
# Three variable nodes and the gag's actions and nav points by node type; script objects: the
# two squads, the trigger made as "Squad", the deathmatch mode, the basic trigger and the
# mounted gun, each started once.
BUILT = ("World_BuildObjects - level '2_182': 21 entries, 10 by node type, 7 script objects, "
         "7 started\n")
# The gun starts active and finds its definition record in the level's data.
GUN_ACTIVE = (f"CMountedGun - '{sample_data_set.MOUNTED_GUN_NAME}' active, definition "
              f"0x{crc.crc32(sample_data_set.MOUNTED_GUN_DEFINITION.encode()):08x} found\n")


def test_the_mode_and_the_trigger_are_built_and_the_frames_run_until_stopped(agfx, monkeypatch):
    sample_data_set.write(agfx.workdir)
    (agfx.workdir / "level.ini").write_text(f"[Params]\nlevel = {LEVEL}\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(BUILT)
    server.wait_for_output(GUN_ACTIVE)
    red, green, blue = sample_data_set.LOADABLE_LEVELS[LEVEL]
    server.wait_for_output(f"TickLevelLoad - level '{LEVEL}' loaded, clear colour {red} {green} "
                           f"{blue}\n")
    # The frames run with the mode in the scene until the operator's signal.
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(BUILT) == 1, result
    assert result.stdout.count(GUN_ACTIVE) == 1, result
    assert result.stdout.endswith(SHUTDOWN), result
    assert result.stderr == "", result
