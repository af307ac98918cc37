"""The members of the server's hosted game on the peer host: one member peer process
(tests/online/peers/conn_member.py) that links each member's console to the server, and the
steps every test with consoles shares (join, the join of the running round, leave, packets in
and out)."""

import subprocess
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402

GAME_PACKET_KIND = 5
# name: (persona, address on the peer host, request id of the stand-in's control channel)
MEMBERS = {"a": ("first", "10.0.0.7", 11), "b": ("second", "10.0.0.8", 13),
           "c": ("third", "10.0.0.7", 15)}
# The members of a full game: one for each of the server's 32 player slots.
FULL_GAME = 32


def many_members(count=FULL_GAME):
    """`count` members, each at an address of its own on the peer host: "m01" is persona
    "member01" at 10.0.0.41, and so on. Their request ids start at 1000, clear of the small
    tables'."""
    return {f"m{i:02d}": (f"member{i:02d}", f"10.0.0.{40 + i}", 1000 + i)
            for i in range(1, count + 1)}


def _counts(server, lines):
    out = server.stdout()
    return [out.count(line) for line in lines]


def _until_logged(server, lines, counts, refusal=None, seconds=DEFAULT_TIMEOUT):
    """Until the server's output holds each line once more than `counts` says. Only a hang
    meets the deadline; a refusal line, or a server that ended, fails at once."""
    deadline = time.monotonic() + seconds
    while True:
        out = server.stdout()
        if all(out.count(line) > count for line, count in zip(lines, counts)):
            return
        assert refusal is None or refusal not in out, out
        assert time.monotonic() < deadline and server.process.poll() is None, \
            (out, server.stderr())
        time.sleep(0.05)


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
        persona = self.members[name][0]
        self.enter_game([name], self.members[name][2])
        server.wait_for_output(f"Player '{persona}' has joined the server")
        return self.make_console(name)

    def enter_game(self, names, request):
        """The members join the lobby game together and their links come up; the stand-in's
        requests take the ids from `request` on (a control reply is found by its id, so a
        later entry of the same member needs new ones)."""
        for offset, name in enumerate(names):
            persona, address, _request = self.members[name]
            self.control.send({"op": "game_member", "persona": persona, "addr": address,
                               "id": request + offset})
        for offset in range(len(names)):
            assert self.control.wait_for_reply(request + offset)["ok"]
        for name in names:
            address = self.members[name][1]
            answer = self.ask(f"join {name} {address} 3658 10.0.0.1 3658 127.0.0.1 127.0.0.1 "
                              f"{address} {address}")
            assert answer.startswith(f"ok {name}"), answer
        for name in names:
            assert self.ask(f"wait {name} 30").startswith("state"), f"no link for {name}"

    def link_all(self, names, server, request):
        """`enter_game`, then until the server has logged each member's join once more than
        before; the consoles, by name. A member the server refuses fails the test at once."""
        lines = [f"Player '{self.members[name][0]}' has joined the server" for name in names]
        counts = _counts(server, lines)
        self.enter_game(names, request)
        _until_logged(server, lines, counts, refusal=" could not join the server")
        return {name: self.make_console(name) for name in names}

    def join_round(self, name, player):
        """The console's join of the running round: its announcement (message 8), then stages
        2, 3, 4, 6, 9 and 11 of the join handshake (message 11), each once the server has
        acknowledged the one before (stage 3 has no acknowledgement). A subclass gives
        `consoles` (avatar consoles by name) and its `send`, `flush` and `until`."""
        console = self.consoles[name]
        console.send(ac.AVATAR_MANAGER_ID, player.announcement())
        for stage, message, ack in player.join_stages():
            before = console.acknowledged().count(ack)
            console.send(ac.JOIN_HANDSHAKE_ID, message)
            self.flush(name, self.send(name))
            if ack is not None:
                assert self.until(name, lambda c: c.acknowledged().count(ack) > before), \
                    (name, stage, console.messages[-4:])
        return console

    def unlink(self, name, server, request):
        persona = self.members[name][0]
        assert self.ask(f"close {name}") == "ok"
        self.control.send({"op": "game_drop", "persona": persona, "id": request})
        server.wait_for_output(f"Player '{persona}' has left the server")

    def unlink_all(self, names, server, request):
        """The members close their links and leave the lobby game together; until the server
        has logged each leave once more than before."""
        lines = [f"Player '{self.members[name][0]}' has left the server" for name in names]
        counts = _counts(server, lines)
        for name in names:
            assert self.ask(f"close {name}") == "ok"
        for offset, name in enumerate(names):
            self.control.send({"op": "game_drop", "persona": self.members[name][0],
                               "id": request + offset})
        _until_logged(server, lines, counts)

    def send_packet(self, name, payload):
        answer = self.ask(f"send {name} {GAME_PACKET_KIND} {payload.hex()}")
        assert answer.startswith("sent"), answer

    def take_packets(self, seconds):
        """(name, payload) of every game packet waiting at any member, once one is there or
        the seconds are up."""
        words = self.ask(f"take {seconds}").split()
        assert words and words[0] == "took", words
        return [(name, bytes.fromhex(payload)) for name, kind, payload in
                zip(words[1::3], words[2::3], words[3::3])
                if int(kind) == GAME_PACKET_KIND and payload != "-"]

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
