"""The avatar bodies' Lua expressions in the real server, one server process for the module: the
stand-in hosts the rotation 182, 245 with one round a map and the test builds' short rounds
(AGFX_TEST_ROUND_SECONDS) on the data set's variant "lua_182", whose 2_182 body banks blend
their idle, moving and crouched moving clips on expressions and nest in the idle blend a text
that does not compile, an endless loop, a memory hog and a precompiled chunk. Two consoles (as
in test_avatar_bodies_in_match.py) play the first 182 and again the second 182: both stand, B
walks a few steps and stands again.

- The per-tick updates keep their pace while the bodies' expressions run, the faults among
  them included: A sees B's walk in its per-tick states, and each console's packets come one
  per tick, none skipped, as fast as before any body stood (the same server is the measure).
- Standard error holds the broken text's message and the precompiled chunk's refusal once per
  session of 182, over both; the stopped loop and hog give one WARNING each per session.
- The test build's "general" line at each session's end gives the session's compiled,
  refused and stopped counts: 182 compiles the idle and moving blends' texts and the two
  faults that compile, refuses one chunk and stops two runs; 245 runs none and says nothing.
- SIGTERM during the second 182 ends the server normally (exit 0).
"""

import os
import re
import signal
import sys
import time

import pytest

from conftest import DEFAULT_TIMEOUT, ROOT
from test_avatar_bodies_in_match import plays
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_online_server import start_peer_host, start_with_standin
from test_session_after_session import wait_for_count
from test_shots_in_match import PLAYERS, RIFLE_ID, RIFLE_INDEX

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import anim  # noqa: E402

# Long enough for the steps of a session on a busy machine.
ROUND_SECONDS = 30
FREE_FOR_ALL = 3
SESSION_LINE = re.compile(r"LuaBindings - session (\d+): (\d+) expressions compiled, (\d+) chunks "
                          r"refused, (\d+) runs stopped\n")
BROKEN = "[string \"(unspecified)\"]:1: unexpected symbol near '+'\n"
REFUSED = "LuaBindings - '(unspecified)': a precompiled chunk is refused\n"
STOPPED = "WARNING: LuaBindings - the expression '"
# The packets of a console's timed window.
WINDOW = 60


def loaded(level):
    return f"TickLevelLoad - level '{level}' loaded"


def enter(players, name, index, rank):
    """The console's avatar in the running level, holding the rifle."""
    console = players.consoles[name]
    player = sp.ScriptedPlayer(index, rank, FREE_FOR_ALL, THEATRE_ONE_UNIFORM, BOUNDS)
    console.send(ac.AVATAR_MANAGER_ID, player.announcement())
    console.send(player.net_id(), av.weapon_change(RIFLE_INDEX))
    players.flush(name, players.send(name))
    return player


def timed_window(players, name):
    """The console's next WINDOW packets once those waiting are taken: (seconds they took to
    come, the server's sequences of them)."""
    console = players.consoles[name]

    def take(payload):
        console.receive(payload)
        players.send(name)
        return console.client.connection.received.latest

    while True:
        payload = players.receive_packet(name, 0.02)
        if payload is None:
            break
        take(payload)
    sequences = []
    start = time.monotonic()
    while len(sequences) < WINDOW:
        payload = players.receive_packet(name, 5)
        assert payload is not None, f"{name}: no packet within 5 s after {len(sequences)}"
        sequences.append(take(payload))
    return time.monotonic() - start, sequences


@pytest.fixture(scope="module")
def rotation(tmp_path_factory):
    """The run: the server's result, and its timed windows (before the bodies; A and B in the
    first 182; A and B in the second)."""
    workdir = tmp_path_factory.mktemp("lua_rotation")
    with pytest.MonkeyPatch.context() as env:
        env.setenv("AGFX_TEST_ROUND_SECONDS", str(ROUND_SECONDS))
        server, control = start_with_standin(workdir, ["-rounds:1"], variant="lua_182")
    players = None
    holder = None
    result = None
    windows = []
    try:
        server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
        server.wait_for_output(loaded("2_182"))
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(workdir, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder, PLAYERS)
        joined(players, "a", server, 0)
        joined(players, "b", server, 1)
        # The pace of the server's packets before any body stands: what the windows below are
        # measured against (the same server on the same machine).
        windows.append(timed_window(players, "a"))
        for session in (1, 2):
            held = server.stdout().count(f"ServerAvatar - player 1 holds weapon type {RIFLE_ID}\n")
            moved = plays(server, "stand_mv")
            enter(players, "a", 0, "Hauptmann")
            sergeant = enter(players, "b", 1, "Sergeant")
            wait_for_count(server, f"ServerAvatar - player 1 holds weapon type {RIFLE_ID}\n", held + 1)
            # B walks a few steps (its body moves), then stops.
            a, b = players.consoles["a"], players.consoles["b"]
            seen = len(a.states_of(avatar_id(1, av.AVATAR)))
            b.send(avatar_id(1, av.AVATAR), sergeant.move((10.0, 20.0, 0.0), 0.0, 0.0))
            players.flush("b", players.send("b"))
            for step in range(1, 6):
                b.send(avatar_id(1, av.AVATAR), sergeant.move((10.0, 20.0 + 0.1 * step, 0.0), 0.0, 0.0))
                players.flush("b", players.send("b"))
            assert players.until("b", lambda _c: plays(server, "stand_mv") > moved), \
                server.stdout()[-2000:]
            # A saw B walk in its per-tick states.
            assert players.until("a", lambda c: len(c.states_of(avatar_id(1, av.AVATAR))) > seen), \
                a.states[-4:]
            # The faults have run once the bodies stand.
            assert players.until("a", lambda _c: server.stderr().count(BROKEN) == session), \
                server.stderr()
            windows.append(timed_window(players, "a"))
            windows.append(timed_window(players, "b"))
            if session == 1:
                def second_182(_console):
                    return server.stdout().count(loaded("2_182")) >= 2
                assert players.until("a", second_182, seconds=DEFAULT_TIMEOUT), server.stdout()[-3000:]
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    return result, windows


def test_sigterm_ends_the_server_normally(rotation):
    result, _windows = rotation
    assert result.returncode == 0, result
    assert result.stdout.endswith("SYSTEM:\tServer is shutting down\n"), result
    assert "SYSTEM:\tServer cycling to map 245\n" in result.stdout, result


def test_the_servers_packets_keep_their_pace_while_the_expressions_run(rotation):
    _result, windows = rotation
    assert len(windows) == 5, windows
    baseline = windows[0][0]
    for seconds, sequences in windows:
        # Every tick's packet, none skipped.
        assert sequences == list(range(sequences[0], sequences[0] + WINDOW)), sequences
        # Measured against the same server before any body stood: the machine's own speed
        # cancels out; a server that ran the endless loop or the hog every frame would fall
        # far behind.
        assert seconds <= 3.0 * baseline + 0.5, (seconds, baseline)


def test_each_fault_is_told_once_per_session(rotation):
    result, _windows = rotation
    assert result.stderr == (BROKEN + REFUSED) * 2, result.stderr
    assert result.stdout.count(STOPPED) == 4, result.stdout
    # The lines show the texts' first 40 characters, a quote as "?".
    for name, reason in (("endless", "its instruction budget was spent"),
                         ("hungry", "it asked for more memory than the interpreter's share")):
        text = anim.LUA_EXPRESSIONS[name]
        shown = text[:40].replace("'", "?") + ("..." if len(text) > 40 else "")
        line = (f"{STOPPED}{shown}' of '(unspecified)' stopped ({reason}); it answers 0 for the "
                "rest of the session\n")
        assert result.stdout.count(line) == 2, result.stdout


def test_each_session_end_gives_its_counts(rotation):
    result, _windows = rotation
    sessions = [tuple(int(n) for n in m.groups()) for m in SESSION_LINE.finditer(result.stdout)]
    # Each 182 compiles the texts of the idle and moving blends and the endless and hungry
    # ones, refuses the precompiled chunk and stops two runs; 245 (the session between, of its
    # own number) runs no script and says nothing.
    assert len(sessions) == 2, result.stdout
    assert sessions[1][0] == sessions[0][0] + 2, sessions
    assert sessions[0][1:] == (4, 1, 2) and sessions[1][1:] == (4, 1, 2), sessions
    # Each comes at its session's end: after the level's AI release.
    releases = [m.start() for m in re.finditer(r"AISystem_LevelShutdown - level '2_182'", result.stdout)]
    lines = [m.start() for m in SESSION_LINE.finditer(result.stdout)]
    assert len(releases) == 2 and all(r < line for r, line in zip(releases, lines)), result.stdout
