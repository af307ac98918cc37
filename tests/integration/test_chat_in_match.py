"""Chat between consoles through the real server and the stand-in's text filter, on map 245 (a
team map): A and C play for the Allied team, B for the Axis team, all three through the join
handshake. A's line with a listed word reaches every console masked, A's own included, after
the 'filt' request carried it as "%01d%08X %s"; A's team-only line reaches A and C, never B; B's
hand signal reaches all three without a filter request. One server for the module; what must
not arrive is checked behind a later reply to the same console. SIGTERM: exit 0, nothing on
standard error."""

import os
import signal
import sys

import pytest

from conftest import ROOT
from game_members import MEMBERS
from test_avatars_in_match import THEATRE_ONE_UNIFORM, Players, avatar_id, joined
from test_join_team_round import BOUNDS
from test_online_server import start_peer_host, start_with_standin
from test_spawns_in_match import behind_a_reply

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client.bitstream import BitStream  # noqa: E402

MAP = 245
ALLIED, AXIS = 1, 2
TEAMS = {"a": ALLIED, "b": AXIS, "c": ALLIED}
NAMES = {"a": "Hauptmann", "b": "Feldwebel", "c": "Leutnant"}
LISTED = ["darn"]
# C at an address of his own: the members' table has C beside A, for a later entry of one.
PLAYERS = dict(a=MEMBERS["a"], b=MEMBERS["b"], c=("third", "10.0.0.9", 17))


def line(sender, text, team_only=False):
    """A console's chat line (message 147, free text) as (bytes, bits)."""
    s = BitStream()
    s.write_net_id(sender)
    s.write_bool(True)
    s.write_bool(team_only)
    s.write_string(text.encode("latin-1"))
    return s.to_bytes(), s.position


def chats(console):
    return console.messages_to(ac.CHAT_ID)


@pytest.fixture(scope="module")
def match(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("chat")
    server, control = start_with_standin(tmp_path, [f"-mapList:{MAP}"])
    players = None
    holder = None
    try:
        server.wait_for_output(f"SYSTEM:\tStarting with map '{MAP}'\n")
        server.wait_for_output(f"TickLevelLoad - level '2_{MAP}' loaded")
        control.wait_for_commands(["auth", "gcre", "gsta"])
        control.send({"op": "filter_words", "words": LISTED, "id": 9001})
        assert control.wait_for_reply(9001)["ok"]
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)
        consoles = {}
        for index, name in enumerate("abc"):
            consoles[name] = joined(players, name, server, index)
            # The first uniform of theatre 1 is theatre 2's too.
            players.join_round(name, sp.ScriptedPlayer(index, NAMES[name], TEAMS[name],
                                                       THEATRE_ONE_UNIFORM, BOUNDS))
        yield server, control, players, consoles
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        if server.process.poll() is None:
            server.stop()
        control.close()


def filter_requests(control):
    control.read()
    return [e["text"] for e in control.events if e.get("event") == "filt"]


def test_a_listed_word_reaches_every_console_masked(match):
    _server, control, players, consoles = match
    sender = avatar_id(0, av.AVATAR)
    consoles["a"].send(ac.CHAT_ID, line(sender, "well darn it"))
    players.flush("a", players.send("a"))
    wanted = {"sender": sender, "team_only": False, "text": "well **** it"}
    for name in "abc":
        assert players.until(name, lambda c: wanted in chats(c)), (name, chats(consoles[name]))
    assert "0%08X well darn it" % sender in filter_requests(control)


def test_a_team_only_line_reaches_the_senders_team_alone(match):
    _server, control, players, consoles = match
    sender = avatar_id(0, av.AVATAR)
    consoles["a"].send(ac.CHAT_ID, line(sender, "flank left", team_only=True))
    players.flush("a", players.send("a"))
    wanted = {"sender": sender, "team_only": True, "text": "flank left"}
    for name in "ac":
        assert players.until(name, lambda c: wanted in chats(c)), (name, chats(consoles[name]))
    assert "1%08X flank left" % sender in filter_requests(control)
    behind_a_reply(players, "b")
    assert all(m.get("text") != "flank left" for m in chats(consoles["b"])), chats(consoles["b"])


def test_a_hand_signal_reaches_every_console_without_the_filter(match):
    _server, control, players, consoles = match
    sender = avatar_id(1, av.AVATAR)
    before = len(filter_requests(control))
    consoles["b"].send(ac.CHAT_ID, av.hand_signal(sender, 7))
    players.flush("b", players.send("b"))
    for name in "abc":
        assert players.until(name, lambda c: {"sender": sender, "signal": 7} in chats(c)), name
    assert len(filter_requests(control)) == before


def test_the_server_stops_cleanly(match):
    server, _control, _players, consoles = match
    assert all(not c.unknown for c in consoles.values())
    result = server.stop()
    assert result.returncode == 0, result
    assert result.stderr == "", result
