"""The members of the server's hosted game on the peer host: one member peer process
(tests/online/peers/conn_member.py) that links each member's console to the server, and the
steps every test with consoles shares (join, leave, packets in and out)."""

import subprocess

from conftest import ROOT

GAME_PACKET_KIND = 5
# name: (persona, address on the peer host, request id of the stand-in's control channel)
MEMBERS = {"a": ("first", "10.0.0.7", 11), "b": ("second", "10.0.0.8", 13),
           "c": ("third", "10.0.0.7", 15)}


class GameMembers:
    """The member peer process; `make_console(name)` gives the console side of a joined
    member."""

    def __init__(self, control, holder, members=MEMBERS):
        self.control = control
        self.members = members
        self.process = subprocess.Popen(
            ["nsenter", "-t", str(holder), "-U", "-n", "--preserve-credentials",
             "/usr/bin/python3", str(ROOT / "tests" / "online" / "peers" / "conn_member.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def make_console(self, name):
        raise NotImplementedError

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        return self.process.stdout.readline().strip()

    def link(self, name, server):
        """The member joins the lobby game and its game link comes up on the server."""
        persona, address, request = self.members[name]
        self.control.send({"op": "game_member", "persona": persona, "addr": address,
                           "id": request})
        assert self.control.wait_for_reply(request)["ok"]
        answer = self.ask(f"join {name} {address} 3658 10.0.0.1 3658 127.0.0.1 127.0.0.1 "
                          f"{address} {address}")
        assert answer.startswith(f"ok {name}"), answer
        assert self.ask(f"wait {name} 30").startswith("state"), "no link"
        server.wait_for_output(f"Player '{persona}' has joined the server")
        return self.make_console(name)

    def unlink(self, name, server, request):
        persona = self.members[name][0]
        assert self.ask(f"close {name}") == "ok"
        self.control.send({"op": "game_drop", "persona": persona, "id": request})
        server.wait_for_output(f"Player '{persona}' has left the server")

    def send_packet(self, name, payload):
        answer = self.ask(f"send {name} {GAME_PACKET_KIND} {payload.hex()}")
        assert answer.startswith("sent"), answer

    def receive_packet(self, name, seconds):
        """The payload of the next game packet within the seconds, else None."""
        answer = self.ask(f"recv {name} {seconds}")
        if answer.startswith("recv"):
            _word, kind, payload = answer.split()
            if int(kind) == GAME_PACKET_KIND and payload != "-":
                return bytes.fromhex(payload)
        return None

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)
