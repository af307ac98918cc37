"""The server started in the sample data set of tools/datagen: "data/game.xml" fills the level
list and "level.ini" makes the idle level current, so the server goes straight to its lobby
phase. The level list reports each level made current on the platform's "general" print
channel (switched on through PRINT_CHANNEL), which shows the list and its size."""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from datagen import sample_data_set  # noqa: E402

ARGS = ["-pwd:secret", "-name:operator", "-mapList:182,245", "-logging"]
# Printed on the diagnostic "general" channel, never in the operator's log.
NO_LEVEL = "MainLoop - no level to load; the server returns to its lobby\n"
SHUTDOWN = "SYSTEM:\tServer is shutting down\n"
LEVEL_COUNT = 1 + len(sample_data_set.MULTIPLAYER_LEVELS) + len(sample_data_set.CAMPAIGN_LEVELS)
IDLE_CURRENT = f"LevelList::MakeCurrent - 1_99, {LEVEL_COUNT} levels known\n"
# The lobby phase logs in to the online service (none answers here) and hosts the first map.
LOBBY_LINES = ("SYSTEM:\tLogging in with account 'operator'\n"
               "SYSTEM:\tStarting server on port 3658\n"
               "SYSTEM:\tStarting with map '182'\n")


def start_in_data_set(agfx, monkeypatch, without=()):
    sample_data_set.write(agfx.workdir)
    for name in without:
        (agfx.workdir / name).unlink()
    monkeypatch.setenv("PRINT_CHANNEL", "general")
    return agfx.start(*ARGS)


def test_the_server_waits_in_its_lobby_on_the_idle_level_of_the_data_set(agfx, monkeypatch):
    server = start_in_data_set(agfx, monkeypatch)
    server.wait_for_output(IDLE_CURRENT + LOBBY_LINES)
    time.sleep(1.0)
    assert server.process.poll() is None, "the lobby wait ended by itself"

    result = server.stop()
    assert result.returncode == 0, result
    # The idle level was made current once, at start-up: no session ran and came back.
    assert result.stdout == IDLE_CURRENT + LOBBY_LINES + SHUTDOWN, result
    assert result.stderr == "", result


def test_without_level_ini_the_first_pass_finds_no_level_and_returns_to_the_idle_level(
        agfx, monkeypatch):
    server = start_in_data_set(agfx, monkeypatch, without=["level.ini"])
    server.wait_for_output(IDLE_CURRENT + LOBBY_LINES)
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
    assert result.stdout == NO_LEVEL + IDLE_CURRENT + LOBBY_LINES + SHUTDOWN, result
