"""Consoles in a hosted game, against the real server: each learns its player index from the
session info (the first free from 0), reports its levels, and has its packets acknowledged; a
player who leaves frees his index for the next. The consoles are tools/client/session.py on the
scripted members' game links, on a second host beside the server's namespace."""

import os
import signal
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from game_members import GameMembers
from test_online_server import (check_logged_in_and_hosted, check_stats_schema, start_peer_host,
                                start_with_standin)

sys.path.insert(0, str(ROOT / "tools"))

from client import session as sn  # noqa: E402

class Consoles(GameMembers):
    """One session client per member."""

    def __init__(self, control, holder):
        super().__init__(control, holder)
        self.clients = {}

    def make_console(self, name):
        self.clients[name] = sn.SessionClient(lambda _target, stream: None,
                                              read_state=lambda _net_id, _stream: None)
        return self.clients[name]

    def join(self, name, server):
        self.link(name, server)

    def leave(self, name, server, request):
        self.unlink(name, server, request)

    def receive_until(self, name, done, seconds=DEFAULT_TIMEOUT):
        """Takes the server's packets until `done(client)` or the deadline (only a hang)."""
        client = self.clients[name]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            payload = self.receive_packet(name, 5)
            if payload is not None:
                client.receive(payload)
                if done(client):
                    return True
        return False

    def send(self, name):
        self.send_packet(name, self.clients[name].packet())
        return self.clients[name].connection.next_sequence - 1


def acknowledged(sequence):
    return lambda client: client.connection.acked.latest >= sequence


def test_consoles_learn_their_indices_report_levels_and_a_leave_frees_an_index(tmp_path):
    server, control = start_with_standin(tmp_path)
    consoles = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        consoles = Consoles(control, holder)

        consoles.join("a", server)
        consoles.join("b", server)
        for name, index in (("a", 0), ("b", 1)):
            assert consoles.receive_until(name, lambda c: c.player_index is not None), name
            assert consoles.clients[name].player_index == index
        # Levels 1 and 3; the server acknowledges each report's packet.
        for name, level in (("a", 1), ("b", 3)):
            consoles.clients[name].report_level(level)
            sequence = consoles.send(name)
            assert consoles.receive_until(name, acknowledged(sequence)), name

        consoles.leave("a", server, 12)
        consoles.join("c", server)
        assert consoles.receive_until("c", lambda c: c.player_index is not None)
        assert consoles.clients["c"].player_index == 0
        consoles.clients["c"].ask_index()
        sequence = consoles.send("c")
        assert consoles.receive_until("c", acknowledged(sequence))
        assert consoles.clients["c"].player_index == 0
        result = server.stop()
    finally:
        if consoles is not None:
            consoles.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stdout.count("has joined the server") == 3, result
    assert result.stdout.count("has left the server") == 1, result
    stats = tmp_path / "stats.xml"
    assert stats.exists(), result
    check_stats_schema(stats)
