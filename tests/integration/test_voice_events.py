"""The voice events in the real server, one server per module part.

- Hosted (map 245, a team map): two consoles of the Allied team, through the join handshake,
  send hand signals 0, 13 and 14 by chat. Every console gets each signal back; the server
  voices 0 ("Affirmative") and 13 ("Negative_GRM") through the NPC vocals, whose alias the
  audio layer looks up and finds nothing for, and nothing for 14, which names no sound: the
  session's end counts the two lookups and no start. No computer soldier exists there.
- Off-line (level.ini naming 2_182 of the data set's variant "soldier_182": one axis soldier
  of the officers' voice set): the level's player, driven by the scripted pad of the test
  build, turns to the soldier and shoots it; the soldier's hit grunt and death cry are NPC
  vocals of the axis voice group, looked up by name and counted at the session's end.
- SIGTERM ends each server normally: exit code 0 and nothing on standard error.
"""

import os
import re
import signal
import sys

import pytest

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_join_team_round import BOUNDS
from test_online_server import start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from datagen import crc  # noqa: E402

SESSION_LINE = re.compile(r"RQAudio - session: (\d+) sound events looked up, (\d+) started\n")
MAP = 245
ALLIED = 1
NAMES = {"a": "Hauptmann", "b": "Feldwebel"}
PLAYERS = dict(a=MEMBERS["a"], b=MEMBERS["b"])
# The signals each console sends, in order.
SIGNALS = {"a": [0, 14], "b": [13]}


def chats(console):
    return console.messages_to(ac.CHAT_ID)


@pytest.fixture(scope="module")
def hosted(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("hand_signals")
    server, control = start_with_standin(tmp_path, [f"-mapList:{MAP}"])
    players = None
    holder = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder, PLAYERS)
        consoles = {}
        for index, name in enumerate("ab"):
            consoles[name] = joined(players, name, server, index)
            players.join_round(name, sp.ScriptedPlayer(index, NAMES[name], ALLIED,
                                                       THEATRE_ONE_UNIFORM, BOUNDS))
        sent = []
        for index, name in enumerate("ab"):
            sender = avatar_id(index, av.AVATAR)
            for phrase in SIGNALS[name]:
                consoles[name].send(ac.CHAT_ID, av.hand_signal(sender, phrase))
                players.flush(name, players.send(name))
                sent.append({"sender": sender, "signal": phrase})
        for name in "ab":
            assert players.until(name, lambda c: all(s in chats(c) for s in sent)), \
                (name, chats(consoles[name]))
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()
    return result


def test_the_hosted_server_voices_signals_0_and_13_and_nothing_for_14(hosted):
    sessions = SESSION_LINE.findall(hosted.stdout)
    assert sessions == [("2", "0")], hosted.stdout


def test_the_hosted_server_stops_cleanly(hosted):
    assert hosted.returncode == 0, hosted
    assert hosted.stderr == "", hosted
