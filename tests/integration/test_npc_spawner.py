"""The level's soldier spawner under its population limiter on 2_182 (the data set's variant
"npc_182": a spawner of one soldier whose first spawn starts a one-second timer that sets off
an explosion at the spawner's spot, and whose kill count of 1 sends EndLevel to a level end).

- Off-line (level.ini naming 2_182) the spawner's soldier is made at the spawner, dies in the
  blast, and its kill count ends the level, which the off-line session then loads again (with
  a soldier again). SIGTERM then ends the program with exit code 0 and nothing on standard
  error.
- A hosted game of the same level has no soldier pool: the spawner makes no soldier and says
  so once. A console that walks into the spawner's reset zone, out and in again changes
  nothing: the spawner's one request already counts against its alive limit, so it asks for no
  soldier again; SIGTERM then ends the program with exit code 0."""

import os
import signal

import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402
from conftest import DEFAULT_TIMEOUT  # noqa: E402
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, joined, names_from  # noqa: E402
from test_level_nodes_in_match import moved, pump_until  # noqa: E402
from test_online_server import start_peer_host, start_with_standin  # noqa: E402
from test_spawns_in_match import seen_at  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
MADE = re.compile(r"CSoldier - '[^']+' made at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\)")
REFUSED = "WARNING: CSoldier - none made for type 0x%08X\n"
LOADED = "TickLevelLoad - level '2_182' loaded"
ENDED = "AISystem_LevelShutdown - level '2_182'"


def wait_for_count(server, text, count, limit=DEFAULT_TIMEOUT):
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


FREE = 3  # no team: 182 is a free-for-all
IN_THE_ZONE = (ds.NPC_RESET_ZONE_AT[0] + 0.5, ds.NPC_RESET_ZONE_AT[1], 0.0)
BESIDE_THE_ZONE = (ds.NPC_RESET_ZONE_AT[0] + 3 * ds.NPC_RESET_ZONE_RADIUS,
                   ds.NPC_RESET_ZONE_AT[1], 0.0)
B_WATCHES_FROM = (0.0, 40.0, 0.0)


def test_a_console_in_the_reset_zone_of_a_hosted_game_changes_nothing(tmp_path):
    server, control = start_with_standin(tmp_path, ["-mapList:182", "-timeLimit:0"],
                                         variant="npc_182")
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(LOADED)
        server.wait_for_output(REFUSED % ds.SOLDIER_RECORD)
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        pa = sp.ScriptedPlayer(0, "Hauptmann", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        pb = sp.ScriptedPlayer(1, "Feldwebel", FREE, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", pa)
        players.join_round("b", pb)
        assert players.until("a", lambda c: "Feldwebel" in names_from(c, 1)), a.messages
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        moved(players, "b", pb, B_WATCHES_FROM)
        assert players.until("a", seen_at(1, B_WATCHES_FROM)), a.states[-4:]

        # In, out and in again: each time B sees A where the server has put him.
        for at in (IN_THE_ZONE, BESIDE_THE_ZONE, IN_THE_ZONE):
            moved(players, "a", pa, at)
            assert pump_until(players, "b", seen_at(0, at)), b.states[-4:]
        assert server.process.poll() is None
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stdout.count(REFUSED % ds.SOLDIER_RECORD) == 1, result.stdout
    assert MADE.search(result.stdout) is None, result.stdout
    assert result.stdout.count(LOADED) == 1, result.stdout
    assert result.stderr == "", result
