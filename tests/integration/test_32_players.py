"""A full game on the real memory pools: 32 consoles (tools/client/avatar_console.py over the
scripted members' game links, on a second host beside the server's namespace) join one hosted
game together, learn their player indices, load their level, announce their avatars and take
their places; each sees the other 31 through the server (their names and their per-tick
states). Then all leave, and 32 join again into what the first 32 gave back: the lobby's links,
the session's player slots and the avatar pool's 32 avatars.

The server runs on the pools of the release build unless the environment names another
backing (scripts/test runs the integration tests once with each)."""

import os
import signal
import sys
import time

from conftest import ROOT
from game_members import FULL_GAME, GameMembers, many_members
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client.bitstream import f32  # noqa: E402
from datagen import sample_data_set  # noqa: E402

THEATRE_ONE_UNIFORM = 0x4AE41C43
_B = sample_data_set.level_compartments("2_182")["bounds"]
BOUNDS = ((f32(_B[0]), f32(_B[2]), f32(_B[4])), (f32(_B[1]), f32(_B[3]), f32(_B[5])))
MEMBERS = many_members()
NAMES = sorted(MEMBERS)
# Every wait below ends as soon as its condition holds; only a hang reaches this.
HANG_SECONDS = 120


def avatar_id(index, family):
    return (index << 24) | family


class FullGame(GameMembers):
    """One avatar console per member, all served together: every packet the server sends any
    of them is read and answered, so that it learns what arrived."""

    def __init__(self, control, holder):
        super().__init__(control, holder, MEMBERS)
        self.consoles = {}
        self.players = {}

    def make_console(self, name):
        self.consoles[name] = ac.AvatarConsole(BOUNDS)
        return self.consoles[name]

    def answer(self, name):
        self.send_packet(name, self.consoles[name].client.packet())
        return self.consoles[name].client.connection.next_sequence - 1

    def serve(self, done):
        """Until `done()`: takes every console's packets and answers each."""
        deadline = time.monotonic() + HANG_SECONDS
        while not done():
            assert time.monotonic() < deadline, ("the consoles waited in vain", self.seen())
            for name, payload in self.take_packets(1):
                if name in self.consoles:
                    self.consoles[name].receive(payload)
                    self.answer(name)
        return True

    def flush_all(self):
        """Each console sends what it has; until the server acknowledged it all."""
        sent = {name: self.answer(name) for name in self.consoles}

        def done():
            return all(c.client.connection.acked.latest >= sent[name] and not c.client.sender.queue
                       for name, c in self.consoles.items())
        self.serve(done)

    def join_and_play(self, server, request):
        """All members join; each learns its index, reports its level, announces its avatar,
        takes a place and sees every other's name and place."""
        self.consoles = {}
        self.link_all(NAMES, server, request)
        self.serve(lambda: all(c.client.player_index is not None
                               for c in self.consoles.values()))
        indices = {name: c.client.player_index for name, c in self.consoles.items()}
        # The first free index each: the 32 slots, whatever order the links came up in.
        assert sorted(indices.values()) == list(range(FULL_GAME)), indices
        # Levels 1 (it knows its index) and 3 (its level is loaded).
        for level in (1, 3):
            for console in self.consoles.values():
                console.client.report_level(level)
            self.flush_all()
        self.players = {name: sp.ScriptedPlayer(indices[name], "Soldier" + name[1:], 3,
                                                THEATRE_ONE_UNIFORM, BOUNDS)
                        for name in NAMES}
        for name, console in self.consoles.items():
            console.send(ac.AVATAR_MANAGER_ID, self.players[name].announcement())
        self.flush_all()
        # Each takes a place of its own; the others see it there in their per-tick states.
        for k, (name, console) in enumerate(sorted(self.consoles.items())):
            player = self.players[name]
            console.send(player.net_id(), player.move((-40.0 + 2.5 * k, 30.0, 0.0), 0.0, 0.0))
        self.flush_all()
        self.serve(self.everyone_sees_everyone)
        for name, console in self.consoles.items():
            assert console.unknown == [], (name, console.unknown)
            # Refused announcements would have brought the map code.
            assert console.messages_to(ac.SERVER_COMMANDS_ID) == [], name

    def named(self, console, other):
        player = self.players[other]
        return any(m["name"] == player.name
                   for m in console.messages_to(avatar_id(player.index, av.PLAYER_INFO)))

    def moved(self, console, other):
        return any(kind == av.UPDATE
                   for kind, _fields in console.states_of(self.players[other].net_id()))

    def everyone_sees_everyone(self):
        return all(self.named(console, other) and self.moved(console, other)
                   for name, console in self.consoles.items() for other in NAMES
                   if other != name)

    def seen(self):
        """Per console: its index, how many others it knows by name and how many it saw
        move."""
        return {name: (c.client.player_index,
                       sum(self.named(c, o) for o in self.players if o != name),
                       sum(self.moved(c, o) for o in self.players if o != name))
                for name, c in self.consoles.items()}


def test_32_consoles_join_see_each_other_leave_and_join_again(tmp_path, monkeypatch):
    monkeypatch.setenv("AGFX_POOL_BACKING", os.environ.get("AGFX_POOL_BACKING", "pools"))
    server, control = start_with_standin(tmp_path)
    game = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, *(MEMBERS[n][1] for n in NAMES))
        game = FullGame(control, holder)

        game.join_and_play(server, 2000)
        game.unlink_all(NAMES, server, 3000)
        game.join_and_play(server, 4000)
        result = server.stop()
    finally:
        if game is not None:
            game.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
    # The only WARNINGs are the fixtures': the ban list's unreadable line and the test
    # administrator password's length.
    assert result.stdout.count("WARNING") == 2, result
    assert "WARNING:\tban.txt line 5 ignored" in result.stdout, result
    assert "WARNING:\t-adminpwd: is longer than 12 characters" in result.stdout, result
    for name in NAMES:
        persona = MEMBERS[name][0]
        assert result.stdout.count(f"Player '{persona}' has joined the server") == 2, result
        assert result.stdout.count(f"Player '{persona}' has left the server") == 1, result
