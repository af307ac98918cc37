"""The rig objects in the real server (the data set's variant "rig_triggers_182"): a rig trigger
on the level's cover rig, a tactic rig trigger and two rig animation zones beside the level's
mounted gun. Soldiers and their AI exist only in games that are not networked, so the soldiers'
side of these objects is the unit tests'; here the objects are made from the level data by
their class factories and live through the level's start, end and restart.

- Off-line (level.ini naming 2_182): the gun's line names its definition, found; a message
  timer sends the rig trigger its relay event A after a second, whose message list sends
  EndLevel to the level end: the level ends, and the off-line session loads it again (the
  triggers made anew with it). SIGTERM: exit code 0, nothing on standard error.
- Hosted, the same level: the gun stands (its line as off-line) and nobody mans it; SIGTERM:
  exit code 0, nothing on standard error.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from conftest import Agfx  # noqa: E402
from datagen import crc  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from test_npc_spawner import ENDED, wait_for_count  # noqa: E402
from test_online_server import start_with_standin  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
GUN_ACTIVE = (f"CMountedGun - '{ds.MOUNTED_GUN_NAME}' active, definition "
              f"0x{crc.crc32(ds.MOUNTED_GUN_DEFINITION.encode()):08x} found\n")


def test_the_trigger_relays_its_event_to_the_level_end_off_line(tmp_path, monkeypatch):
    ds.write(tmp_path, "rig_triggers_182")
    (tmp_path / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = Agfx(tmp_path).start(*ARGS)
    # The relay ends the first level; the session's second run of it ends the same way.
    wait_for_count(server, ENDED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    assert out.count(GUN_ACTIVE) >= 2, out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_hosted_the_gun_stands_unmanned(tmp_path):
    server, control = start_with_standin(tmp_path, ["-timeLimit:0"], variant="rig_triggers_182")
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
    # Nobody mans it: a hosted game has no soldiers.
    assert "CSoldierAI" not in result.stdout, result.stdout
    assert result.stderr == "", result
