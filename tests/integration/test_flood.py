"""One console cannot have the others removed: two consoles (tools/client over the scripted
members' game links, as in test_avatars_in_match.py) join map 182; A floods the server with
each family it relays to the other players (weapon actions, hand signals, renames, life
toggles, weapon changes), thousands of messages at once, more than the server's message rings
hold, while B reads nothing. Every time B stays in the game, gets only a bounded part of the
flood, and sees A's next real movement; at the end B's own hand signal comes back to it, and
the server removed nobody.

B reads hand signals (family 147 on the chat singleton) with a reader of this test's own."""

import collections
import os
import signal
import struct
import sys

from conftest import ROOT
from test_avatars_in_match import (BOUNDS, THEATRE_ONE_UNIFORM, Players, avatar_id, joined,
                                   names_from)
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin

sys.path.insert(0, str(ROOT / "tools"))

from client import admin_messages as am  # noqa: E402
from client import avatar_console as ac  # noqa: E402
from client import avatar_messages as av  # noqa: E402
from client import gamepacket as gp  # noqa: E402
from client import scripted_player as sp  # noqa: E402
from client import session as sn  # noqa: E402

CHAT_ID = (ac.OWNER_NOBODY << 24) | am.CHAT
A_AVATAR = avatar_id(0, av.AVATAR)
# More than the rings hold (2,047 messages, 64 KB) of what the server would relay.
FLOOD = 2200
MAX_BLOCK = (1 << sn.COUNT_BITS) - 1


def read_chat(s):
    """A body of family 147: the sender's avatar and a line or a hand signal."""
    out = {"sender": s.read_net_id()}
    if s.read_bool():
        out["team_only"] = s.read_bool()
        out["text"] = s.read_string()
    else:
        out["signal"] = s.read_ranged_int(0, 14)
    return out


class FloodingSender(sn.MessageSender):
    """A console's message sender that can flood: while flooding, each packet carries the
    messages after the last packet's, without waiting for acknowledgements. A packet's messages
    count as delivered once it and every flood packet before it are acknowledged (the server
    takes blocks only in order); after a lost one they all go again from the first not
    delivered, as the plain sender sends them."""

    def __init__(self, connection):
        super().__init__()
        self.connection = connection
        self.flights = collections.deque()  # (packet sequence, end of its block), in order
        self.acked_packets = set()
        self.cursor = None  # while flooding: the next message not sent yet

    def flood(self):
        self.cursor = self.queue[0].sequence if self.queue else self.next_sequence

    def unsent(self):
        return [] if self.cursor is None else [m for m in self.queue if m.sequence >= self.cursor]

    def block_entry(self, packet_sequence, free_bits):
        if self.cursor is None:
            return super().block_entry(packet_sequence, free_bits)
        waiting = self.unsent()
        if not waiting:
            return None
        room = free_bits - gp.NET_ID_BITS - sn.BLOCK_HEAD_BITS
        taken = []
        for m in waiting:
            size = sn.MESSAGE_HEAD_BITS + sum(n for _v, n in m.fields)
            if size > room or len(taken) == MAX_BLOCK:
                break
            taken.append(m)
            room -= size
        self.cursor = taken[-1].sequence + 1
        self.flights.append((packet_sequence, self.cursor))
        return gp.Entry(sn.NET_SENDER_ID, sn.block_fields(taken[0].sequence, taken))

    def acknowledged(self, packet_sequences):
        super().acknowledged(packet_sequences)
        self.acked_packets.update(packet_sequences)
        while self.flights:
            packet, end = self.flights[0]
            if packet in self.acked_packets:
                self.queue = [m for m in self.queue if m.sequence >= end]
                self.flights.popleft()
                continue
            if packet <= self.connection.acked.latest:
                # Lost: the server took no later flood block either.
                self.flights.clear()
                self.cursor = None
            break
        if not self.flights and not self.unsent():
            self.cursor = None


class FloodConsole(ac.AvatarConsole):
    """An avatar console that also reads the chat family, with a sender that can flood."""

    def __init__(self, bounds):
        super().__init__(bounds)
        self.client.sender = FloodingSender(self.client.connection)

    def _body(self, net_id, stream, message):
        if net_id == CHAT_ID and message:
            body = read_chat(stream)
            return None if stream.read_error else (am.CHAT, body)
        return super()._body(net_id, stream, message)


class FloodPlayers(Players):
    def make_console(self, name):
        self.consoles[name] = FloodConsole(BOUNDS)
        return self.consoles[name]

    def flood(self, name, target, messages):
        """All the messages at once, in as few packets as they fit; then until the server has
        them all. The number of packets."""
        console = self.consoles[name]
        self.flush(name, self.send(name))
        console.client.sender.flood()
        for m in messages:
            console.send(target, m)
        packets = 0
        while console.client.sender.unsent():
            self.send_packet(name, console.client.packet())
            packets += 1
        self.flush(name, console.client.connection.next_sequence - 1)
        return packets


def matrix_at(position):
    words = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, *position, 1.0]
    return [struct.unpack("<I", struct.pack("<f", w))[0] for w in words]


def renamed(message):
    name = message["name"]
    return name is not None and name.startswith("f") and name[1:].isdigit()


# Each family A floods: its messages, where they go, and which of B's messages are their
# relays. `per_tick` is the most the server relays of the family for one console in one
# network tick (its budget's burst, or fewer where repeats collapse) times the relays each
# message makes; every packet is handled within one tick, so B gets at most that per packet.
FAMILIES = [
    ("weapon actions", A_AVATAR, lambda n: av.weapon_action(), 1,
     lambda b: [k for k, _f in b.messages_to(A_AVATAR) if k == av.WEAPON_ACTION]),
    ("hand signals", CHAT_ID, lambda n: av.hand_signal(A_AVATAR, n % 15), 3,
     lambda b: [m for m in b.messages_to(CHAT_ID) if m["sender"] == A_AVATAR]),
    ("renames", avatar_id(0, av.PLAYER_INFO), lambda n: av.player_info(name=f"f{n}"), 4 * 2,
     lambda b: [m for m in b.messages_to(avatar_id(0, av.PLAYER_INFO)) if renamed(m)]),
    ("life toggles", avatar_id(0, av.LIFE_STATE),
     lambda n: av.life_death() if n % 2 == 0 else av.life_alive(matrix_at((10.0, 20.0, 0.0))),
     4, lambda b: [m for m in b.messages_to(avatar_id(0, av.LIFE_STATE))
                   if m["kind"] in ("alive", "death")]),
    ("weapon changes", A_AVATAR, lambda n: av.weapon_change(n % 2), 6,
     lambda b: [k for k, _f in b.messages_to(A_AVATAR) if k == av.WEAPON_CHANGE]),
]


def test_a_console_that_floods_each_family_leaves_the_other_in_the_game(tmp_path):
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8")
        players = FloodPlayers(control, holder)
        a = joined(players, "a", server, 0)
        b = joined(players, "b", server, 1)
        flooder = sp.ScriptedPlayer(0, "Hauptmann", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        honest = sp.ScriptedPlayer(1, "Sergeant", 3, THEATRE_ONE_UNIFORM, BOUNDS)
        a.send(ac.AVATAR_MANAGER_ID, flooder.announcement())
        players.flush("a", players.send("a"))
        b.send(ac.AVATAR_MANAGER_ID, honest.announcement())
        players.flush("b", players.send("b"))
        assert players.until("b", lambda c: "Hauptmann" in names_from(c, 0)), b.messages
        assert players.until("a", lambda c: "Sergeant" in names_from(c, 1)), a.messages

        seen = sp.OtherAvatar()
        taken = {"count": 0}

        def at(position):
            def done(c):
                for kind, fields in c.states_of(A_AVATAR)[taken["count"]:]:
                    taken["count"] += 1
                    if kind == av.UPDATE and fields is not None:
                        seen.take(fields)
                return seen.position is not None and all(
                    abs(s - p) <= 0.2 for s, p in zip(seen.position[:2], position[:2]))
            return done

        for step, (family, target, make, per_tick, relays) in enumerate(FAMILIES):
            before = len(relays(b))
            packets = players.flood("a", target, [make(n) for n in range(FLOOD)])
            assert packets > 1, family
            assert "removing the player" not in server.stdout(), (family, server.stdout())
            # A's next real movement reaches B: B is still in the game and its updates flow.
            position = (10.0 + 20.0 * (step % 2), 20.0 + 10.0 * step, 0.0)
            a.send(A_AVATAR, flooder.move(position, 0.1 * step, 0.0))
            players.flush("a", players.send("a"))
            assert players.until("b", at(position)), (family, server.stdout()[-2000:])
            got = len(relays(b)) - before
            assert got <= packets * per_tick, (family, got, packets)
            # The flood reached the server (a console's own life changes may be refused whole).
            assert got > 0 or family == "life toggles", family

        # B's own message channel runs: its hand signal comes back to it, and reaches A.
        b.send(CHAT_ID, av.hand_signal(avatar_id(1, av.AVATAR), 7))
        players.flush("b", players.send("b"))

        def signalled(c):
            return any(m["sender"] == avatar_id(1, av.AVATAR) and m["signal"] == 7
                       for m in c.messages_to(CHAT_ID))
        assert players.until("b", signalled), b.messages[-4:]
        assert players.until("a", signalled), a.messages[-4:]
        for console in (a, b):
            assert console.unknown == [], console.unknown

        players.leave("a", server, 12)
        players.leave("b", server, 14)
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert "removing the player" not in result.stdout, result.stdout
    assert result.stdout.count("has left the server") == 2, result
