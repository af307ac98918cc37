"""Consoles in a hosted game, against the real server: each learns its player index from the
session info (the first free from 0), reports its levels, and has its packets acknowledged; a
player who leaves frees his index for the next. The consoles are tools/client/session.py on the
scripted members' game links, on a second host beside the server's namespace."""

import os
import signal
import subprocess
import sys
import time

from conftest import ROOT
from test_online_server import check_logged_in_and_hosted, in_namespace, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import session as sn  # noqa: E402

GAME_PACKET_KIND = 5
MEMBERS = {"a": ("first", "10.0.0.7", 11), "b": ("second", "10.0.0.8", 13),
           "c": ("third", "10.0.0.7", 15)}


class Consoles:
    """The member peer process and one session client per member."""

    def __init__(self, control, holder):
        self.control = control
        self.process = subprocess.Popen(
            ["nsenter", "-t", str(holder), "-U", "-n", "--preserve-credentials",
             "/usr/bin/python3", str(ROOT / "tests" / "online" / "peers" / "conn_member.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.clients = {}

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        return self.process.stdout.readline().strip()

    def join(self, name, server):
        persona, address, request = MEMBERS[name]
        self.control.send({"op": "game_member", "persona": persona, "addr": address,
                           "id": request})
        assert self.control.wait_for_reply(request)["ok"]
        answer = self.ask(f"join {name} {address} 3658 10.0.0.1 3658 127.0.0.1 127.0.0.1 "
                          f"{address} {address}")
        assert answer.startswith(f"ok {name}"), answer
        assert self.ask(f"wait {name} 30").startswith("state"), "no link"
        server.wait_for_output(f"Player '{persona}' has joined the server")
        self.clients[name] = sn.SessionClient(lambda _target, stream: None,
                                              read_state=lambda _net_id, _stream: None)

    def leave(self, name, server, request):
        persona = MEMBERS[name][0]
        assert self.ask(f"close {name}") == "ok"
        self.control.send({"op": "game_drop", "persona": persona, "id": request})
        server.wait_for_output(f"Player '{persona}' has left the server")

    def receive_until(self, name, done, seconds=60):
        """Takes the server's packets until `done(client)` or the deadline (only a hang)."""
        client = self.clients[name]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            answer = self.ask(f"recv {name} 5")
            if answer.startswith("recv"):
                _word, kind, payload = answer.split()
                if int(kind) == GAME_PACKET_KIND and payload != "-":
                    client.receive(bytes.fromhex(payload))
                    if done(client):
                        return True
        return False

    def send(self, name):
        payload = self.clients[name].packet()
        answer = self.ask(f"send {name} {GAME_PACKET_KIND} {payload.hex()}")
        assert answer.startswith("sent"), answer
        return self.clients[name].connection.next_sequence - 1

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


def acknowledged(sequence):
    return lambda client: client.connection.acked.latest >= sequence


def test_consoles_learn_their_indices_report_levels_and_a_leave_frees_an_index(tmp_path):
    server, control = start_with_standin(tmp_path)
    consoles = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        pair = tmp_path / "pair"
        subprocess.run(in_namespace(control, [str(ROOT / "tools" / "netns" / "pair"), str(pair),
                                              "10.0.0.1", "10.0.0.7", "10.0.0.8"]),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        holder = int((pair / "holder.pid").read_text())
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
    subprocess.run(["xmllint", "--noout", "--schema",
                    str(ROOT / "tests" / "server" / "data" / "stats.xsd"), str(stats)],
                   check=True, capture_output=True, timeout=60)
