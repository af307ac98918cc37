"""The AI's level steps and the sound events in the real server, in one server process for the
module: the stand-in hosts the rotation 182, 245 with one round a map and the test builds'
short rounds (AGFX_TEST_ROUND_SECONDS), and a console (tools/client over a scripted member's
game link, as in test_avatars_in_match.py) plays on 2_182. Its avatar in the match starts the
round clock, which the short rounds cut to their length too: its countdown plays the
announcer's cues below 61 and 31 seconds at once, those below 11 and 6 as the round goes on.

- Each level of the rotation (182, 245, 182 again) runs the AI's level set-up in its "AI"
  load step and the AI's release at its end.
- The audio layer finds no sound: the end of the session the console played counts its sound
  events looked up (the announcer's cues) and none started; a session without sound says
  nothing.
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
LEVEL_SHUTDOWN = re.compile(r"AISystem_LevelShutdown - level '([^']*)': (\d+) squads and soldier "
                            r"lists for (\d+) and (\d+) released\n")
ROTATION = ("2_182", "2_245", "2_182")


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
    releases = list(LEVEL_SHUTDOWN.finditer(out))
    assert [m.group(1) for m in releases] == list(ROTATION), out
    # What each level's set-up made goes with its end: the 31 squads and 32 places a side in
    # each soldier list.
    assert all(m.groups()[1:] == ("31", "32", "32") for m in releases), out
    # The set-up runs in the level's "AI" step, which prepares its rigs, before the load ends;
    # the release at the level's end, before the next level's load.
    at = 0
    for level, release in zip(ROTATION, releases):
        rigs = out.index(f"PrepareRigs - level '{level}'", at)
        assert rigs < out.index(loaded(level), rigs) < release.start(), out
        at = release.end()


def test_the_session_end_counts_the_announcer_cues_looked_up_and_none_started(rotation):
    out = rotation.stdout
    sessions = list(SESSION_LINE.finditer(out))
    # Only the 182 the console played on raised sounds: the two cues of its first frames, and
    # those below 11 and 6 seconds when it played that long before the round's end. The
    # sessions no one played raised none and say nothing.
    assert len(sessions) == 1, out
    looked, started = (int(n) for n in sessions[0].groups())
    assert 2 <= looked <= 4 and started == 0, out
    # It comes at the first session's end, after the level's AI release.
    first_release = LEVEL_SHUTDOWN.search(out)
    assert first_release.end() <= sessions[0].start() < out.index("PrepareRigs - level '2_245'"), out
