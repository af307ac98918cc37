"""The round end and the session clock with the real server (tools/client/round_clock.py): A
and B join map 182 through the join handshake; A's ping comes back to A in the clock's state
with its send time, and B, who sent none, gets no answer; the round times out
(AGFX_TEST_ROUND_SECONDS) and both consoles get the round end (message 12) with the next map
of the rotation, 245, once. SIGTERM: exit 0, nothing on stderr."""

import os
import signal
import sys

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, joined
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import join  # noqa: E402
from client import round_clock as rc  # noqa: E402
from client import scripted_player as sp  # noqa: E402

# The test's round clock runs from the level's start whether or not anyone plays: on a busy
# machine two consoles' joins took longer than 4 s, and the consoles met the next map's round.
ROUND_SECONDS = 20
MAP, NEXT_MAP = 182, 245
SEND_TIME, ESTIMATE = 12.5, 13.25


def test_a_ping_comes_back_to_its_console_and_every_console_hears_the_round_end(tmp_path,
                                                                                 monkeypatch):
    monkeypatch.setenv("AGFX_TEST_ROUND_SECONDS", str(ROUND_SECONDS))
    # One round a map: the time-out cycles to the rotation's next map.
    server, control = start_with_standin(tmp_path, ["-rounds:1"])
    players = None
    holder = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder, MEMBERS)
        consoles = {}
        for index, (name, rank) in enumerate((("a", "Hauptmann"), ("b", "Sergeant"))):
            consoles[name] = joined(players, name, server, index)
            players.join_round(name, sp.ScriptedPlayer(index, rank, 3, THEATRE_ONE_UNIFORM,
                                                       BOUNDS))
        a, b = consoles["a"], consoles["b"]

        a.send(ac.CLOCK_ID, rc.ping(SEND_TIME, ESTIMATE))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: c.clock_answers()), a.client.clock[-3:]
        send, offset, since = a.clock_answers()[0]
        # The answer: the send time, the estimate less the server's receive time, and the time
        # since it arrived, neither negative nor past the ten seconds it is kept.
        assert send == SEND_TIME and 0.0 <= since < 10.0, a.clock_answers()[0]
        assert offset <= ESTIMATE

        for name in "ab":
            assert players.until(name, lambda c: c.round_ends(), 20 * ROUND_SECONDS), \
                consoles[name].messages[-4:]
        for console in (a, b):
            assert [m["level"] for m in console.game_events(join.LEVEL_CODE)] == [MAP], \
                "joined after the first map's round"
            [end] = console.round_ends()
            assert end["next_map"] == NEXT_MAP, end
        assert not b.clock_answers(), "B sent no ping"
        assert not a.unknown and not b.unknown

        result = server.stop()
        assert result.returncode == 0, result
        assert result.stderr == "", result
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
