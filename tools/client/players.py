"""Scripted consoles that play in the game of a running scripts/run-server, for an operator
who wants to see players play: tools/client/join-players starts this on the run's peer host.

    python3 -m client.players [N] [--seconds S] [--run-dir DIR] [--port P]

N consoles (default 2) take free places of the peer host (lan.json of the run's peer-host
folder; a place is two of its addresses and a spot for a pair in the level, so that commands
running at once keep apart), join the lobby game through the stand-in's control channel
(game_member) and link to the server's game port, announce an avatar (no team where the game
has none, else the two of a pair on either side), bring it into the running round (the join
stages) and take the rifle. Their spots are on the
sample data set's map 182, the one whose level has bodies for bullets to hit. They stand in
pairs two metres apart, each facing its opponent, step from side to side and shoot at the
opponent as the server shows him; a console that dies asks for a new life and goes back to
its place. After S seconds (default 60), or at an interrupt, they leave one by one, the least
involved first; the first leave makes the server rewrite "stats.xml" with the players still
in, which this prints. Every console's join, every death it suffers and its leave is a line
on standard output; the exit code is 0 when every console played to the end.

Written from the wire formats (avatar_console.py, avatar_messages.py, scripted_player.py), as
the tests' consoles are."""

import argparse
import json
import math
import pathlib
import signal
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

from client import admin_messages as am
from client import avatar_console as ac
from client import avatar_messages as av
from client import commudp
from client import game as lobby_game
from client import gamepacket as gp
from client import scripted_player as sp
from client.bitstream import f32
from client.member import Member
from client.session import LEVEL_KNOWS_INDEX, LEVEL_LOADED
from datagen import sample_data_set
from standin.client import Client

MAP = 182  # the run's first map, the one level of the sample data set consoles can play on
UNIFORM = sample_data_set.THEATRE_1_UNIFORMS[0]
_B = sample_data_set.level_compartments("2_%d" % MAP)["bounds"]
BOUNDS = ((f32(_B[0]), f32(_B[2]), f32(_B[4])), (f32(_B[1]), f32(_B[3]), f32(_B[5])))
RIFLE = 0  # the map's first player weapon
NO_TEAM, ALLIED, AXIS = 3, 1, 2
EYE = 1.6  # a standing soldier's eye above his feet: where his shots start
CHEST = 1.45  # the chest box's centre above the feet: where they aim
FACING = 2.0  # metres between the two consoles of a pair
PAIR_SPACING = 8.0  # metres between pairs, so that no shot crosses another pair
STEP = 0.4  # a side step
# Seconds between shots: the sample rifle fires once a second, and the server refuses shots
# reported faster than a weapon can fire.
SHOT_EVERY = 1.1
STEP_EVERY = 4.0  # seconds between side steps
SETTLE = 1.0  # seconds after a step before the next shot, while the server's smoothing follows
LINK_SECONDS = 30  # for the link to come up, the index to come and a packet to be answered
REFUSAL_SECONDS = 0.5


def now():
    return time.monotonic()


class Stop(Exception):
    """A console cannot go on (its link, a refusal, what it could not read)."""


class Roster:
    """What the consoles share: the control channel (one request at a time), their output
    lines and who is who."""

    def __init__(self, control_path):
        self.control = Client(str(control_path))
        self.lock = threading.Lock()
        self.by_index = {}

    def request(self, op, **fields):
        with self.lock:
            reply = self.control.request(op, **fields)
            self.control.events.clear()  # the run's history and traffic: not needed here
        if not reply.get("ok"):
            raise Stop("the stand-in refused %s: %s" % (op, reply.get("text")))
        return reply

    def say(self, text):
        with self.lock:
            print(text, flush=True)

    def name_of(self, net_id):
        console = self.by_index.get(ac.owner_of(net_id))
        return console.persona if console is not None else "player %d" % ac.owner_of(net_id)


class Console:
    """One scripted console: its member link, its session and avatar, its place and its
    opponent."""

    def __init__(self, roster, number, address, server_address, port, spot, yaw, side):
        self.roster = roster
        self.persona = "console%d" % number
        self.address = address
        self.server_address = server_address
        self.port = port
        self.spot = spot
        self.yaw = yaw
        self.opponent = None
        self.team = NO_TEAM
        self.side_team = side  # the team where the game has teams
        self.member = None
        self.console = ac.AvatarConsole(BOUNDS)
        self.player = None
        self.alive = False
        self.seen = None  # the opponent as the server shows him
        self.opponent_alive = False
        self.taken = 0  # messages looked at
        self.states_taken = 0
        self.deaths = 0
        self.kills = 0  # as its victims' consoles learnt them
        self.failure = None
        self.joined = False
        self.stop_at = 0.0

    # --- the link and the session ----------------------------------------------------------

    def join(self):
        reply = self.roster.request("game_member", persona=self.persona, addr=self.address)
        record = reply["record"]
        listed = {p: (public, private) for p, public, private in lobby_game.players(record)}
        host = lobby_game._fields(record).get("HOST")
        if host not in listed:
            raise Stop("the lobby game has no host")
        self.joined = True
        self.member = Member(self.server_address, self.port, self.address, self.port,
                             host_public=listed[host][0], host_private=listed[host][1],
                             public=self.address, private=self.address)
        if not self.member.connected(LINK_SECONDS):
            raise Stop("no game link to %s:%d" % (self.server_address, self.port))

    def send(self):
        self.member.send(gp.LINK_KIND, self.console.client.packet())

    def pump(self, seconds):
        """Takes the server's packets for up to `seconds`, answering each."""
        got = self.member.receive(seconds)
        while got is not None:
            kind, payload = got
            if kind == gp.LINK_KIND:
                try:
                    self.console.receive(payload)
                except ac.UnreadableEntry as error:
                    raise Stop("the server sent what the console cannot read: %s" % error)
                self.send()
            got = self.member.receive(0)

    def until(self, done, seconds=LINK_SECONDS):
        deadline = now() + seconds
        while not done():
            if now() > deadline:
                return False
            self.pump(0.2)
        return True

    def flush(self):
        """Until the server has had every message sent so far."""
        sequence = self.console.client.connection.next_sequence
        self.send()
        client = self.console.client
        if not self.until(lambda: _signed(client.connection.acked.latest - sequence) >= 0
                          and not client.sender.queue):
            raise Stop("the server does not answer")

    def enter(self):
        """Index, levels, avatar, the join of the round, rifle: ready to play."""
        client = self.console.client
        client.ask_index()
        self.send()
        if not self.until(lambda: client.player_index is not None):
            raise Stop("no player index")
        self.roster.by_index[client.player_index] = self
        for level in (LEVEL_KNOWS_INDEX, LEVEL_LOADED):
            client.report_level(level)
            self.flush()
        for team in (NO_TEAM, self.side_team):
            refused = len(self.refusals())
            self.player = sp.ScriptedPlayer(client.player_index, self.persona, team, UNIFORM,
                                            BOUNDS)
            self.console.send(ac.AVATAR_MANAGER_ID, self.player.announcement())
            self.flush()
            # A refusal comes with the acknowledgement of the announcement, or soon after.
            self.until(lambda: len(self.refusals()) > refused, REFUSAL_SECONDS)
            if len(self.refusals()) == refused:
                self.team = team
                break
        else:
            raise Stop("the server refused the avatar on map %d (these consoles play on map %d)"
                       % (self.refusals()[-1], MAP))
        self.join_round()
        self.alive = True
        self.take_place()
        self.roster.say("%s joined as player %d (team %d) at %s" % (
            self.persona, client.player_index, self.team, self.address))

    def join_round(self):
        """The join stages: each asked once the one before is acknowledged (3 has none)."""
        for stage, message, ack in self.player.join_stages():
            before = self.console.acknowledged().count(ack)
            self.console.send(ac.JOIN_HANDSHAKE_ID, message)
            self.flush()
            if ack is not None and not self.until(
                    lambda: self.console.acknowledged().count(ack) > before):
                raise Stop("the server does not answer join stage %d" % stage)

    def refusals(self):
        return [m["value"] for m in self.console.messages_to(ac.SERVER_COMMANDS_ID)
                if m["sub"] == am.MAP_CODE]

    def take_place(self):
        self.console.send(self.player.net_id(), av.weapon_change(RIFLE))
        # Absolute: the avatar may be anywhere (a start point after a new life).
        self.player.sent_position = None
        self.console.send(self.player.net_id(), self.player.move(self.spot, self.yaw, 0.0))
        self.flush()

    # --- playing ---------------------------------------------------------------------------

    def life_id(self, index):
        return (index << 24) | av.LIFE_STATE

    def follow(self):
        """What the new messages and states say of this console's life and its opponent."""
        own = self.life_id(self.console.client.player_index)
        opponent = self.opponent
        other = (opponent.console.client.player_index
                 if opponent is not None and opponent.failure is None else None)
        messages = self.console.messages
        for target, _family, body in messages[self.taken:]:
            if target == own and body["kind"] == "death" and self.alive:
                self.alive = False
                self.deaths += 1
                killer = body["killer"]
                by = self.roster.name_of(killer) if killer is not None else "nobody"
                credited = self.roster.by_index.get(ac.owner_of(killer)) if killer else None
                if credited is not None and credited is not self:
                    with self.roster.lock:
                        credited.kills += 1
                self.roster.say("%s was killed by %s" % (self.persona, by))
                self.console.send(own, av.life_registration())
                self.send()
            elif target == own and body["kind"] == "alive" and not self.alive:
                self.alive = True
                self.take_place()
            elif (other is not None and target == self.life_id(other)
                  and body["kind"] in ("death", "alive")):
                self.opponent_alive = body["kind"] == "alive"
                self.seen = None  # his next place is the one to aim at
        self.taken = len(messages)
        states = self.console.client.states
        avatar = None if other is None else (other << 24) | av.AVATAR
        for net_id, (_family, body) in states[self.states_taken:]:
            if net_id != avatar:
                continue
            kind, fields = body
            if kind == av.UPDATE and fields is not None:
                if self.seen is None:
                    self.seen = sp.OtherAvatar()
                if fields["absolute"] or self.seen.position is not None:
                    self.seen.take(fields)
        self.states_taken = len(states)

    def play(self, quit):
        self.opponent_alive = self.opponent is not None
        # Shown again now that every console is linked: a console that joined after another
        # saw none of his absolute place, only the changes since.
        self.take_place()
        next_step = now() + STEP_EVERY
        next_shot = now() + SETTLE
        side = 1
        while now() < self.stop_at and not quit.is_set():
            if self.member.engine.state != commudp.CONNECTED:
                raise Stop("the game link went down")
            self.pump(0.05)
            self.follow()
            if not self.alive:
                continue
            if now() >= next_step:
                side = -side
                place = (self.spot[0] + side * STEP / 2, self.spot[1], self.spot[2])
                self.console.send(self.player.net_id(), self.player.move(place, self.yaw, 0.0))
                self.send()
                next_step = now() + STEP_EVERY
                next_shot = max(next_shot, now() + SETTLE)
            elif (now() >= next_shot and self.opponent_alive and self.seen is not None
                  and self.seen.position is not None):
                at = self.player.sent_position
                target = self.seen.position
                self.console.send(self.player.net_id(), self.player.shoot(
                    (at[0], at[1], at[2] + EYE), (target[0], target[1], target[2] + CHEST)))
                self.send()
                next_shot = now() + SHOT_EVERY

    def leave(self):
        if self.member is not None:
            self.member.disconnect()
            self.member = None
        if self.joined:
            self.joined = False
            try:
                self.roster.request("game_drop", persona=self.persona)
            except (Stop, OSError, EOFError, ValueError):
                pass  # the run has ended
            self.roster.say("%s left" % self.persona)

    def run(self, ready, start, quit):
        try:
            self.join()
            self.enter()
        except Exception as error:  # noqa: BLE001  (said, never the end of the others)
            self.failure = str(error) or type(error).__name__
        ready.set()
        start.wait()
        if self.failure is None and not quit.is_set():
            try:
                self.play(quit)
            except Exception as error:  # noqa: BLE001
                self.failure = str(error) or type(error).__name__
        if self.failure is not None and not quit.is_set():
            self.roster.say("%s stopped: %s" % (self.persona, self.failure))


def _signed(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value & 0x80000000 else value


def _free(address, port):
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind((address, port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def free_slots(addresses, port, count):
    """The first `count` places of pairs whose two addresses' game ports are free here: the
    peer host's addresses taken two by two, slot k the k-th two. Another command's consoles
    may hold some; each command keeps to its slots, so that two of them never share a spot."""
    slots = []
    for k in range(len(addresses) // 2):
        if len(slots) == count:
            break
        if all(_free(a, port) for a in addresses[2 * k:2 * k + 2]):
            slots.append(k)
    return slots


def slot_x(slot):
    return -60.0 + PAIR_SPACING * slot


def places(count, slots=None):
    """(position, yaw, opponent's number, side, slot, which address of the slot) per console:
    the pairs of slots face each other along y, on either side where the game has teams; an
    odd last console (in a slot of its own) stands beside the first and shoots at him."""
    slots = list(range((count + 1) // 2)) if slots is None else slots
    out = []
    for n in range(count):
        slot = slots[n // 2]
        x = slot_x(slot)
        if n == 0 and count == 1:
            out.append(((x, 20.0, 0.0), 0.0, None, ALLIED, slot, 0))
        elif n % 2 == 0 and n == count - 1:
            out.append(((slot_x(slots[0]) + FACING, 20.0, 0.0), -math.pi / 2, 0, AXIS, slot, 0))
        elif n % 2 == 0:
            out.append(((x, 20.0, 0.0), 0.0, n + 1, ALLIED, slot, 0))
        else:
            out.append(((x, 20.0 + FACING, 0.0), math.pi, n - 1, AXIS, slot, 1))
    return out


def stats_players(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    return [(p.findtext("name"), p.findtext("kills"), p.findtext("deaths"))
            for p in root.findall("player")]


def leave_all(consoles, stats, roster):
    """One by one, the least involved first: the first leave rewrites "stats.xml" with the
    players still in."""
    before = stats.read_bytes() if stats.exists() else None
    for n, console in enumerate(sorted(consoles, key=lambda c: (c.kills, c.deaths))):
        console.leave()
        if n == 0 and len(consoles) > 1 and console.failure is None:
            deadline = now() + 10.0
            while now() < deadline and (stats.read_bytes() if stats.exists() else None) == before:
                time.sleep(0.1)
            players = stats_players(stats)
            if players:
                roster.say("stats.xml: " + ", ".join("%s %s kills %s deaths" % p
                                                     for p in players))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="join-players", description=__doc__.split("\n\n")[0])
    parser.add_argument("count", nargs="?", type=int, default=2, metavar="N",
                        help="how many consoles (default 2)")
    parser.add_argument("--seconds", type=float, default=60.0,
                        help="how long they play (default 60)")
    parser.add_argument("--run-dir", default="build/run", help="the run's folder")
    parser.add_argument("--port", type=int, default=3658, help="the server's game port")
    args = parser.parse_args(argv)
    # A process started with SIGINT ignored (by a supervisor, or a shell without job control)
    # keeps it ignored and Python then raises no KeyboardInterrupt: the consoles would play on
    # and never leave. An interrupt always means "leave now" here.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    run_dir = pathlib.Path(args.run_dir)
    try:
        lan = json.loads((run_dir / "lan" / "lan.json").read_text())
    except (OSError, ValueError):
        parser.error("no run of scripts/run-server in %s (no lan/lan.json)" % run_dir)
    peers = lan["peers"]
    if not 1 <= args.count <= len(peers):
        parser.error("N is 1 to %d" % len(peers))
    wanted = (args.count + 1) // 2
    slots = free_slots(peers, args.port, wanted)
    if len(slots) < wanted:
        parser.error("only %d of the %d places of the peer host are free (two consoles each)"
                     % (len(slots), len(peers) // 2))
    roster = Roster(run_dir / "standin.sock")
    consoles = []
    layout = places(args.count, slots)
    for spot, yaw, _, side, slot, which in layout:
        address = peers[2 * slot + which]
        number = 2 * slot + which + 1
        consoles.append(Console(roster, number, address, lan["server"], args.port, spot, yaw,
                                side))
    for console, place in zip(consoles, layout):
        console.opponent = None if place[2] is None else consoles[place[2]]
    start, quit = threading.Event(), threading.Event()
    readies = [threading.Event() for _ in consoles]
    threads = [threading.Thread(target=c.run, args=(r, start, quit), daemon=True)
               for c, r in zip(consoles, readies)]
    try:
        # Every console joins first; the play time runs from when all are in.
        for thread in threads:
            thread.start()
        for ready in readies:
            while not ready.wait(0.5):
                pass
        stop_at = now() + args.seconds
        for console in consoles:
            console.stop_at = stop_at
        start.set()
        for thread in threads:
            while thread.is_alive():
                thread.join(0.5)
    except KeyboardInterrupt:
        roster.say("interrupted: the consoles leave")
        quit.set()
        start.set()
        for thread in threads:
            thread.join(LINK_SECONDS)
    finally:
        leave_all(consoles, run_dir / "stats.xml", roster)
        roster.control.close()
    failed = [c for c in consoles if c.failure is not None]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
