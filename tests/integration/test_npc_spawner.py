"""The level's soldier spawner under its population limiter on 2_182 (the data set's variant
"npc_182": a spawner of one soldier whose first spawn starts a one-second timer that sets off
an explosion at the spawner's spot, and whose kill count of 1 sends EndLevel to a level end).

- Off-line (level.ini naming 2_182) the spawner's soldier is made at the spawner, dies in the
  blast, and its kill count ends the level, which the off-line session then loads again (with
  a soldier again). SIGTERM then ends the program with exit code 0 and nothing on standard
  error.
- A hosted game of the same level has no soldier pool: the spawner makes no soldier and says
  so once."""

import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set as ds  # noqa: E402
from test_online_server import start_with_standin  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
MADE = re.compile(r"CSoldier - '[^']+' made at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\)")
REFUSED = "WARNING: CSoldier - none made for type 0x%08X\n"
LOADED = "TickLevelLoad - level '2_182' loaded"
ENDED = "AISystem_LevelShutdown - level '2_182'"


def wait_for_count(server, text, count, limit=60):
    deadline = time.monotonic() + limit
    while server.stdout().count(text) < count:
        assert time.monotonic() < deadline and server.process.poll() is None, server.stdout()
        time.sleep(0.05)


def test_the_spawners_soldier_dies_and_its_kill_count_ends_the_level_off_line(agfx, monkeypatch):
    ds.write(agfx.workdir, "npc_182")
    (agfx.workdir / "level.ini").write_text("[Params]\nlevel = 2_182\n")
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    server = agfx.start(*ARGS)
    server.wait_for_output(ENDED)
    wait_for_count(server, LOADED, 2)
    result = server.stop()
    assert result.returncode == 0, result
    out = result.stdout
    first = out[:out.index(ENDED)]
    made = MADE.findall(first)
    # One soldier, at the spawner (radius 0), before the level's end.
    assert [tuple(float(v) for v in m) for m in made] == [ds.SOLDIER_SPAWNER_AT], first
    assert first.count(LOADED) == 1, first
    assert "WARNING: CSoldier" not in out and "CPopulationLimiter" not in out, out
    assert out.endswith(SHUTDOWN), result
    assert result.stderr == "", result


def test_a_hosted_game_of_the_level_spawns_no_soldier(tmp_path):
    server, _control = start_with_standin(tmp_path, ["-mapList:182"], variant="npc_182")
    try:
        server.wait_for_output(LOADED)
        server.wait_for_output(REFUSED % ds.SOLDIER_RECORD)
    finally:
        result = server.stop()
    assert result.returncode == 0, result
    assert result.stdout.count(REFUSED % ds.SOLDIER_RECORD) == 1, result.stdout
    assert MADE.search(result.stdout) is None, result.stdout
    assert result.stdout.count(LOADED) == 1, result.stdout
    assert result.stderr == "", result
