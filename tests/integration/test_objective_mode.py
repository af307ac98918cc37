"""Rounds of the objective mode on the real server, won by a console. Held count on map 115
(2_182's world with the objective mode, two objectives to hold, and two multiplayer capture
points of 2 s) with "-rounds:1". Console A plays for the Allied team (1), X for the Axis team
(2).

- While X stands in point 1 with A, the point is contested and nothing ends.
- A alone takes point 1 and then point 2 (each empty point keeps what it has, so A goes back
  and forth until both are his): Allied hold both, and 5 s later the map cycles with team 1 as
  the winner; the score reports carry WIN for A and LOSS for X.
- The counter on map 153 ("-BLLimit:0", the lobby's Off; the points count one a second) and
  the timer on the data set's variant "objective_timer_124" of map 124 ("-INFLimit:0"; the
  points score their held time): A holds point 1 from before X takes point 2, and at the
  round's time-out (AGFX_TEST_ROUND_SECONDS) the tallies give Allied the round.
- Consoles see neither the points' values nor their owners yet; SIGTERM ends the server with
  exit code 0 and nothing on standard error."""

import os
import pytest
import signal
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, joined
from test_capture_the_flag import moved, pump_until
from test_online_server import frames, start_peer_host, start_with_standin
from test_shots_in_match import report_of, wait_until
from test_spawns_in_match import seen_at

sys.path.insert(0, str(ROOT / "tools"))

from client import scripted_player as sp  # noqa: E402
from datagen import sample_data_set as ds  # noqa: E402

MAP = 115
ALLIED, AXIS = 1, 2
POINT_1 = ds.OBJECTIVE_POINT_AT[0]
POINT_2 = ds.OBJECTIVE_POINT_AT[1]
IN_POINT_1 = (POINT_1[0] + 0.5, POINT_1[1], 0.0)
IN_POINT_2 = (POINT_2[0] - 0.5, POINT_2[1], 0.0)
X_IN_POINT_1 = (POINT_1[0] - 0.5, POINT_1[1] + 0.5, 0.0)
AWAY = (0.0, 20.0, 0.0)
ROUND_END = "RoundEnd - the round ends in "
# More than a capture of the data set's points takes.
HOLD_SECONDS = 2.0 * ds.OBJECTIVE_CAPTURE_SECONDS


def pump_for(players, seconds):
    """Every console's packets taken and answered for that long."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for name, console in players.consoles.items():
            payload = players.receive_packet(name, 0.05)
            if payload is not None:
                console.receive(payload)
                players.send(name)


def go(players, name, player, at, watcher):
    moved(players, name, player, at)
    index = 0 if name == "a" else 1
    assert players.until(watcher, seen_at(index, at)), players.consoles[watcher].states[-4:]


def test_two_consoles_play_and_win_a_held_count_round(tmp_path):
    server, control = start_with_standin(
        tmp_path, ["-mapList:115", "-timeLimit:0", "-rounds:1"])
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        pa = sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", pa)
        x = joined(players, "b", server, 1)
        px = sp.ScriptedPlayer(1, "Feldwebel", AXIS, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("b", px)

        # Both in point 1: contested, nothing moves and nothing ends.
        go(players, "b", px, X_IN_POINT_1, "a")
        go(players, "a", pa, IN_POINT_1, "b")
        pump_for(players, HOLD_SECONDS)
        # X leaves; A takes point 1, then point 2, back and forth until the round ends.
        go(players, "b", px, AWAY, "a")
        ended = False
        for _ in range(10):
            for at in (IN_POINT_1, IN_POINT_2):
                go(players, "a", pa, at, "b")
                pump_for(players, HOLD_SECONDS)
                if ROUND_END in server.stdout():
                    ended = True
                    break
            if ended:
                break
        assert ended, server.stdout()
        server.wait_for_output(f"SYSTEM:\tServer cycling to map {MAP}\n")
        out = server.stdout()
        [end] = [line for line in out.splitlines(True) if line.startswith(ROUND_END)]
        assert end == ROUND_END + f"299.7 ticks: team 1, winner slot -1, next map {MAP}\n", out

        players.leave("a", server, 22)
        players.leave("b", server, 23)
        reports = {}

        def both_reported():
            reports.update(a=report_of(control, "first"), x=report_of(control, "second"))
            return reports["a"] is not None and reports["x"] is not None

        assert wait_until(both_reported, control.read), frames(control, "rank")
        assert reports["a"]["WIN"] == "1" and reports["a"]["LOSS"] == "0", reports["a"]
        assert reports["x"]["WIN"] == "0" and reports["x"]["LOSS"] == "1", reports["x"]
        assert not a.unknown and not x.unknown, (a.unknown, x.unknown)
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
    assert result.stderr == "", result


TIME_OUT_SECONDS = 40
# A holds point 1 this long before X goes to point 2: far more than the time cut to whole
# seconds and the capture take.
LEAD_SECONDS = 3.0 * ds.OBJECTIVE_CAPTURE_SECONDS


@pytest.mark.parametrize("level, limit, variant", [
    (124, "-INFLimit:0", "objective_timer_124"), (153, "-BLLimit:0", None)])
def test_the_tallies_decide_a_timer_or_counter_round_at_its_time_out(tmp_path, monkeypatch,
                                                                     level, limit, variant):
    monkeypatch.setenv("AGFX_TEST_ROUND_SECONDS", str(TIME_OUT_SECONDS))
    server, control = start_with_standin(
        tmp_path, [f"-mapList:{level}", limit, "-timeLimit:0", "-rounds:1"], variant=variant)
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{level}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{level}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        joined(players, "a", server, 0)
        pa = sp.ScriptedPlayer(0, "Hauptmann", ALLIED, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("a", pa)
        joined(players, "b", server, 1)
        px = sp.ScriptedPlayer(1, "Feldwebel", AXIS, THEATRE_ONE_UNIFORM, BOUNDS)
        players.join_round("b", px)

        go(players, "a", pa, IN_POINT_1, "b")
        pump_for(players, LEAD_SECONDS)
        assert ROUND_END not in server.stdout(), "the round ended before X played"
        go(players, "b", px, IN_POINT_2, "a")
        assert pump_until(players, "a", lambda c: ROUND_END in server.stdout(),
                          TIME_OUT_SECONDS + DEFAULT_TIMEOUT), server.stdout()
        out = server.stdout()
        [end] = [line for line in out.splitlines(True) if line.startswith(ROUND_END)]
        assert ": team 1, winner slot -1, next map " in end, out
        server.wait_for_output(f"SYSTEM:\tServer cycling to map {level}\n")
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
    assert result.stderr == "", result
