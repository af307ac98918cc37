"""Players in a match of the real server: two consoles (tools/client/avatar_console.py over the
scripted members' game links, on a second host beside the server's namespace) join, announce
their avatars, move, change weapons, log in as administrator and leave; each reads every
message and per-tick state the server sends it. Map 182 is a free-for-all map of theatre 1."""

import math
import os
import signal
import struct
import sys
import time

from conftest import DEFAULT_TIMEOUT, ROOT
from test_online_server import (ADMIN_PASSWORD, check_logged_in_and_hosted, check_stats_schema,
                                start_peer_host, start_with_standin)
from game_members import MEMBERS, GameMembers

sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402
from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client.bitstream import f32  # noqa: E402
from datagen import sample_data_set  # noqa: E402

MAP = 182
THEATRE_ONE_UNIFORM = 0x4AE41C43
_B = sample_data_set.level_compartments("2_182")["bounds"]
BOUNDS = ((f32(_B[0]), f32(_B[2]), f32(_B[4])), (f32(_B[1]), f32(_B[3]), f32(_B[5])))
# 2_182's player weapon types by network index: ids 10, 20, 30.
WEAPON_IDS = (10, 20, 30)


def avatar_id(index, family):
    return (index << 24) | family


class Players(GameMembers):
    """One avatar console per member."""

    def __init__(self, control, holder, members=MEMBERS):
        super().__init__(control, holder, members)
        self.consoles = {}

    def make_console(self, name):
        self.consoles[name] = ac.AvatarConsole(BOUNDS)
        return self.consoles[name]

    def join(self, name, server):
        return self.link(name, server)

    def leave(self, name, server, request):
        self.unlink(name, server, request)
        del self.consoles[name]

    def send(self, name):
        """One packet of the console: its pending session report, its acknowledgements and the
        messages not yet known delivered."""
        self.send_packet(name, self.consoles[name].client.packet())
        return self.consoles[name].client.connection.next_sequence - 1

    def until(self, name, done, seconds=DEFAULT_TIMEOUT):
        """Takes the server's packets, answering each (so that the server learns what arrived),
        until `done(console)` or the deadline (only a hang meets it)."""
        console = self.consoles[name]
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if done(console):
                return True
            payload = self.receive_packet(name, 2)
            if payload is not None:
                console.receive(payload)
                self.send(name)
        return done(console)

    def flush(self, name, sequence):
        """Until the server acknowledged the console's packet `sequence`, and nothing it sent is
        still unknown to have arrived."""
        def done(c):
            return c.client.connection.acked.latest >= sequence and not c.client.sender.queue
        assert self.until(name, done), name



def joined(players, name, server, index):
    console = players.join(name, server)
    assert players.until(name, lambda c: c.client.player_index is not None), name
    assert console.client.player_index == index
    # Levels 1 (it knows its index) and 3 (its level is loaded), each acknowledged.
    for level in (1, 3):
        console.client.report_level(level)
        players.flush(name, players.send(name))
    return console


def game_events(console):
    return [m["value"] for m in console.messages_to(ac.SERVER_COMMANDS_ID)
            if m["sub"] == am.MAP_CODE]


def names_from(console, index):
    return [m["name"] for m in console.messages_to(avatar_id(index, av.PLAYER_INFO))
            if m["name"] is not None]


def weapon_changes(console, index):
    return [fields["index"] for kind, fields in
            console.messages_to(avatar_id(index, av.AVATAR)) if kind == av.WEAPON_CHANGE]


def test_players_get_avatars_see_each_other_change_weapons_and_leave_cleanly(tmp_path):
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
        hauptmann = sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS)

        # Team 1 on a free-for-all map: refused with game event 14 and the map, to A alone.
        refused = sp.ScriptedPlayer(0, "Hauptmann", 1, THEATRE_ONE_UNIFORM, BOUNDS)
        a.send(ac.AVATAR_MANAGER_ID, refused.announcement())
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: game_events(c) == [MAP]), a.messages
        # Team 3, a theatre-1 uniform and a name: the avatar; the others learn its name.
        a.send(ac.AVATAR_MANAGER_ID, hauptmann.announcement())
        players.flush("a", players.send("a"))
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        assert game_events(b) == []

        # A moves and turns; B sees it in its per-tick updates, A never gets its own back.
        steps = [((10.0, 20.0, 0.0), 0.5, 0.1), ((10.5, 20.4, 0.0), 0.8, 0.15)]
        seen = sp.OtherAvatar()

        def taken(c):
            for kind, fields in c.states_of(avatar_id(0, av.AVATAR))[taken.count:]:
                taken.count += 1
                if kind == av.UPDATE:
                    seen.take(fields)
            return seen.angles is not None and math.isclose(
                seen.angles[0], hauptmann.sent_angles[0], abs_tol=1e-3)
        taken.count = 0
        for position, yaw, pitch in steps:
            a.send(avatar_id(0, av.AVATAR), hauptmann.move(position, yaw, pitch))
            players.flush("a", players.send("a"))
            assert players.until("b", taken), b.states
        assert seen.angles[0] == _near(0.8, 0.15) and seen.angles[1] == _near(0.15, 0.2)
        assert seen.position[0] == _near(10.5, 0.2) and seen.position[1] == _near(20.4, 0.2)
        assert a.states_of(avatar_id(0, av.AVATAR)) == []

        # A's administrator log-in.
        a.send(ac.SERVER_COMMANDS_ID, (am.login(ADMIN_PASSWORD), 8 + 8 + 8 * len(ADMIN_PASSWORD)))
        players.flush("a", players.send("a"))
        server.wait_for_output("ADMIN:\tAdministrator 'Hauptmann' has logged in\n")

        # Weapon changes by index: 1 arms the avatar with id 20 and reaches B as 1; 3 names no
        # type and changes nothing; 2 (id 30) follows it in order.
        for index in (1, 3, 2):
            a.send(avatar_id(0, av.AVATAR), av.weapon_change(index))
        players.flush("a", players.send("a"))
        assert players.until("b", lambda c: len(weapon_changes(c, 0)) >= 2), b.messages
        assert weapon_changes(b, 0) == [1, 2]
        server.wait_for_output(f"ServerAvatar - player 0 holds weapon type {WEAPON_IDS[2]}\n")
        out = server.stdout()
        assert out.count("ServerAvatar - player 0 holds weapon type") == 2, out
        assert f"ServerAvatar - player 0 holds weapon type {WEAPON_IDS[1]}\n" in out

        # B announces its avatar dead and asks for a life (the registration): the game
        # manager's respawn brings it in at a start point and tells every console.
        b.send(ac.AVATAR_MANAGER_ID, av.avatar_announcement(
            avatar_id(1, av.AVATAR), 3, THEATRE_ONE_UNIFORM, avatar_id(1, av.PLAYER_INFO),
            avatar_id(1, av.LIFE_STATE), False, avatar_id(1, av.DAMAGE_STATE), "Sergeant"))
        b.send(avatar_id(1, av.LIFE_STATE), av.life_registration())
        players.flush("b", players.send("b"))

        def spawned(console):
            return [m for m in console.messages_to(avatar_id(1, av.LIFE_STATE))
                    if m["kind"] == "alive"]
        assert players.until("b", lambda x: spawned(x)), b.messages
        assert len(spawned(b)) == 1
        assert all(math.isfinite(struct.unpack("<f", struct.pack("<I", w))[0])
                   for w in spawned(b)[0]["matrix"])
        assert players.until("a", lambda x: spawned(x) and "Sergeant" in names_from(x, 1))

        # A leaves: B gets the remove and A's death record.
        players.leave("a", server, 12)

        def left(c):
            removed = [m for m in c.messages_to(ac.AVATAR_MANAGER_ID)
                       if not m["create"] and m["avatar"] == avatar_id(0, av.AVATAR)]
            deaths = [m for m in c.messages_to(avatar_id(0, av.LIFE_STATE))
                      if m["kind"] == "death"]
            return len(removed) == 1 and len(deaths) == 1
        assert players.until("b", left), b.messages

        # A third console takes index 0, and its create with A's former ids is accepted.
        c = joined(players, "c", server, 0)
        feldwebel = sp.ScriptedPlayer(0, "Feldwebel", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        c.send(ac.AVATAR_MANAGER_ID, feldwebel.announcement())
        players.flush("c", players.send("c"))
        assert players.until("b", lambda x: "Feldwebel" in names_from(x, 0)), b.messages
        assert game_events(c) == []
        for console in (b, c):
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
    assert result.stdout.count("has joined the server") == 3, result
    assert result.stdout.count("has left the server") == 1, result
    stats = tmp_path / "stats.xml"
    assert stats.exists(), result
    check_stats_schema(stats)


class _near:
    def __init__(self, value, tolerance):
        self.value = value
        self.tolerance = tolerance

    def __eq__(self, other):
        return abs(other - self.value) <= self.tolerance

    def __repr__(self):
        return f"{self.value}±{self.tolerance}"
