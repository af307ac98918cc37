"""The AI's level steps and the sound events in the real server, in one server process for the
module: the stand-in hosts the rotation 182, 245 with one round a map and the test builds'
short rounds (AGFX_TEST_ROUND_SECONDS), and a console (tools/client over a scripted member's
game link, as in test_avatars_in_match.py) plays on 2_182. Its avatar in the match starts the
round clock, which the short rounds cut to their length too: its countdown plays the
announcer's cues below 61 and 31 seconds at once, those below 11 and 6 as the round goes on.

- Each level of the rotation (182, 245, 182 again) runs the AI's level set-up in its "AI"
  load step and the AI's release at its end.
- The audio layer finds no sound: at each session's end its line counts the session's sound
  events looked up (the announcer's cues of the 182 the console played on) and none started.
- SIGTERM during the third level ends the server normally, with nothing on standard error.
"""

import os
import re
import signal
import sys

import pytest

from conftest import DEFAULT_TIMEOUT, ROOT
from test_avatars_in_match import BOUNDS, THEATRE_ONE_UNIFORM, Players, joined
from test_online_server import start_peer_host, start_with_standin
from test_shots_in_match import RIFLE_ID, RIFLE_INDEX

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402

ROUND_SECONDS = 15
FREE_FOR_ALL = 3
SESSION_LINE = re.compile(r"RQAudio - session: (\d+) sound events looked up, (\d+) started\n")
LEVEL_INIT = re.compile(r"AISystem_LevelInit - level '([^']*)': (\d+) squads, soldier lists for "
                        r"(\d+) and (\d+)\n")
LEVEL_SHUTDOWN = "AISystem_LevelShutdown - the level's AI is released\n"


def loaded(level):
    return f"TickLevelLoad - level '{level}' loaded"


@pytest.fixture(scope="module")
def rotation(tmp_path_factory):
    """The server's output once it has played 182 with the console, 245 and 182 again, and
    stopped on SIGTERM."""
    workdir = tmp_path_factory.mktemp("rotation")
    with pytest.MonkeyPatch.context() as env:
        env.setenv("AGFX_TEST_ROUND_SECONDS", str(ROUND_SECONDS))
        server, control = start_with_standin(workdir, ["-rounds:1"])
    players = None
    holder = None
    result = None
    try:
        server.wait_for_output("SYSTEM:\tStarting with map '182'\n")
        server.wait_for_output(loaded("2_182"))
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(workdir, control, "10.0.0.7")
        players = Players(control, holder)
        console = joined(players, "a", server, 0)
        player = sp.ScriptedPlayer(0, "Hauptmann", FREE_FOR_ALL, THEATRE_ONE_UNIFORM, BOUNDS)
        console.send(ac.AVATAR_MANAGER_ID, player.announcement())
        console.send(player.net_id(), av.weapon_change(RIFLE_INDEX))
        players.flush("a", players.send("a"))
        # The avatar holds its weapon: it plays, and the round clock runs.
        server.wait_for_output(f"ServerAvatar - player 0 holds weapon type {RIFLE_ID}\n")
        assert SESSION_LINE.search(server.stdout()) is None, "the first round is still on"

        # The console keeps answering while the rotation goes on.
        def third_level_loaded(_console):
            return server.stdout().count(loaded("2_182")) >= 2
        assert players.until("a", third_level_loaded, seconds=DEFAULT_TIMEOUT), server.stdout()
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    return result


def test_sigterm_during_the_third_level_ends_the_server_normally(rotation):
    assert rotation.returncode == 0, rotation
    assert rotation.stderr == "", rotation
    assert rotation.stdout.endswith("SYSTEM:\tServer is shutting down\n"), rotation
    assert "SYSTEM:\tServer cycling to map 245\n" in rotation.stdout, rotation
    assert "SYSTEM:\tServer cycling to map 182\n" in rotation.stdout, rotation


def test_each_level_of_the_rotation_runs_the_ai_level_steps(rotation):
    out = rotation.stdout
    inits = LEVEL_INIT.findall(out)
    assert [level for level, *_ in inits] == ["2_182", "2_245", "2_182"], out
    # The level's 31 squads and 32 places a side in each soldier list.
    assert all(init[1:] == ("31", "32", "32") for init in inits), inits
    assert out.count(LEVEL_SHUTDOWN) == 3, out
    # Each level's set-up comes in its "AI" step, before its rigs are prepared; its release
    # comes at its end, before the next level's set-up.
    at = 0
    for level in ("2_182", "2_245", "2_182"):
        init = out.index(f"AISystem_LevelInit - level '{level}'", at)
        assert out.index(f"PrepareRigs - level '{level}'", init) > init
        assert out.index(loaded(level), init) > init
        at = out.index(LEVEL_SHUTDOWN, init)


def test_each_session_end_counts_the_announcer_cue_looked_up_and_none_started(rotation):
    out = rotation.stdout
    sessions = [(int(looked), int(started)) for looked, started in SESSION_LINE.findall(out)]
    assert len(sessions) == 3, out
    # 182 with the console: the two cues its first frames play, and those below 11 and 6
    # seconds when it played that long before the round's end; 245 and 182 again: no one
    # plays, so no cue.
    assert 2 <= sessions[0][0] <= 4 and sessions[0][1] == 0, out
    assert sessions[1:] == [(0, 0), (0, 0)], out
    # Each session's line comes after its level's AI release.
    at = 0
    for _ in sessions:
        shutdown = out.index(LEVEL_SHUTDOWN, at)
        at = SESSION_LINE.search(out, shutdown).end()
