"""A player who renames himself is still the player the administrator kicks: two consoles
(tools/client/avatar_console.py on the peer host) join the real server, A logs in as
administrator, B renames himself through message 16, and a kick by the name of B's join does
nothing while a kick by the name the others are shown kicks him. The server's administrator
password is longer than the log-in's 12-character field, which the start-up warns of."""

import os
import signal
import sys

from conftest import ROOT
from test_avatars_in_match import (THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_online_server import (ADMIN_PASSWORD, check_logged_in_and_hosted, start_peer_host,
                                start_with_standin)

sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402
from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402

LONG_PASSWORD_WARNING = ("WARNING:\t-adminpwd: is longer than 12 characters: an administrator "
                         "log-in compares only its first 12\n")


def command(message):
    """A message 15 of admin_messages.py, whole bytes, with its length in bits."""
    return (message, 8 * len(message))


def announce(console, index, name):
    console.send(ac.AVATAR_MANAGER_ID, av.avatar_announcement(
        avatar_id(index, av.AVATAR), 3, THEATRE_ONE_UNIFORM, avatar_id(index, av.PLAYER_INFO),
        avatar_id(index, av.LIFE_STATE), True, avatar_id(index, av.DAMAGE_STATE), name))


def subcommands(console):
    return [m["sub"] for m in console.messages_to(ac.SERVER_COMMANDS_ID)]


def test_a_renamed_player_is_kicked_by_the_name_the_others_see(tmp_path):
    assert len(ADMIN_PASSWORD) > 12
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = Players(control, holder)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        announce(a, 0, "Hauptmann")
        players.flush("a", players.send("a"))
        announce(b, 1, "Sergeant")
        players.flush("b", players.send("b"))
        assert players.until("a", lambda c: "Sergeant" in names_from(c, 1)), a.messages

        a.send(ac.SERVER_COMMANDS_ID, command(am.login(ADMIN_PASSWORD)))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: am.LOGIN_ACCEPTED in subcommands(c)), a.messages
        server.wait_for_output("ADMIN:\tAdministrator 'Hauptmann' has logged in\n")

        # B is "Evil" to the others from now on.
        b.send(avatar_id(1, av.PLAYER_INFO), av.player_info(name="Evil"))
        players.flush("b", players.send("b"))
        assert players.until("a", lambda c: "Evil" in names_from(c, 1)), a.messages

        # The name of B's join names nobody; the shown one names B. Both go in one packet, in
        # order, so the first has been handled when the second's lines appear.
        a.send(ac.SERVER_COMMANDS_ID, command(am.kick(1, "Sergeant")))
        a.send(ac.SERVER_COMMANDS_ID, command(am.kick(1, "Evil")))
        players.flush("a", players.send("a"))
        server.wait_for_output("ADMIN:\tAdministrator 'Hauptmann' has kicked player 'Evil'\n"
                               "PLAYER:\tPlayer 'Evil' has been kicked from the server\n")
        assert players.until("b", lambda c: am.KICKED in subcommands(c)), b.messages
        assert subcommands(b).count(am.KICKED) == 1
        assert am.KICKED not in subcommands(a)
        # A console that stays after its kick is taken out of the hosted game.
        server.wait_for_output("Player 'second' has left the server")
        for console in (a, b):
            assert console.unknown == [], console.unknown
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
    assert "Sergeant'" not in result.stdout, result
    # The start-up said once that the password counts on 12 characters, and never said it.
    assert result.stdout.count(LONG_PASSWORD_WARNING) == 1, result
    assert ADMIN_PASSWORD not in result.stdout
