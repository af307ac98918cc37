"""A console that plays a player in a session with the real server: it reads everything the
server sends it while players have avatars (the messages of the avatars' families, of the avatar
manager, of the spawn manager and the spawn records, of the join handshake and the game-state
channel, of the server-command object and of the chat, and the per-tick states of other
players' avatars), and builds the messages it sends itself as fields for the session's message
sender. Written from the wire format (avatar_messages.py, spawn_messages.py, admin_messages.py,
join.py), independently of the server.

Net ids: an avatar's objects carry their console's player index as owner and their family as
serial (16 player info, 17 life state, 18 damage state, 19 the avatar); the session singletons
carry owner 255 and their family (8 the avatar manager, 9 the spawn manager, 11 the join
handshake, 14 the game events, 15 the server commands, 147 the chat, 10 the weapon fire, 12
the round end); a
spawned object's record carries the server's player index (0) and a serial of its family's
range, 47 to 146; a thrown bullet its thrower's index and a serial of 148 to 243.

Bodies carry no length, so an entry the console cannot read leaves the rest of its packet
unreadable: it raises UnreadableEntry before the packet is taken, so that the packet is never
acknowledged and the test that met it fails there.
"""

from client import admin_messages as am
from client import avatar_messages as av
from client import join
from client import objectives as ob
from client import session as sn
from client import round_clock as rc
from client import spawn_messages as sm
from client import throws as th

OWNER_NOBODY = 255
AVATAR_MANAGER_ID = (OWNER_NOBODY << 24) | av.AVATAR_MANAGER
SERVER_COMMANDS_ID = (OWNER_NOBODY << 24) | am.ADMIN_COMMAND
CHAT_ID = (OWNER_NOBODY << 24) | am.CHAT
SPAWN_MANAGER_ID = (OWNER_NOBODY << 24) | sm.SPAWN_MANAGER
SPAWN_RECORDS = range(sm.SPAWN_RECORD, am.CHAT)  # the records' serials
WEAPON_FIRE_ID = th.WEAPON_FIRE_ID
ROUND_END_ID = rc.ROUND_END_ID
CLOCK_ID = rc.CLOCK_ID
JOIN_HANDSHAKE_ID = join.JOIN_HANDSHAKE_ID
GAME_EVENTS_ID = join.GAME_EVENTS_ID
HAND_SIGNALS = (0, 14)  # the phrase index's range


class UnreadableEntry(Exception):
    """A message or state the console has no reader for, or whose body ended early."""


def owner_of(net_id):
    return (net_id >> 24) & 0xFF


def family_of(net_id):
    """The family of a net id: its serial, or the first of the range it falls in (a record's
    serial lies in the records' range)."""
    serial = net_id & 0x1FF
    if serial in th.THROWN_SERIALS:
        return th.THROWN_BULLET
    if serial in SPAWN_RECORDS:
        return sm.SPAWN_RECORD
    objective = ob.family_of_serial(serial) if owner_of(net_id) == OWNER_NOBODY else None
    return objective if objective is not None else serial


def fields_of(message):
    """A message (bytes, bit count) as the sender's fields: 32 bits at most each."""
    data, bits = message
    value = int.from_bytes(data, "little")
    fields = []
    at = 0
    while at < bits:
        n = min(32, bits - at)
        fields.append(((value >> at) & ((1 << n) - 1), n))
        at += n
    return fields


# --- what the server sends ------------------------------------------------------------------

def _text(name):
    return None if name is None else name.decode("latin-1")


def read_player_info(s):
    """A body of family 16; per-tick states carry the same pairs as the messages."""
    out = av.read_player_info(s)
    out["name"] = _text(out["name"])
    return out


def read_life(s, server=True):
    """A body of family 17: registration, a spawn, or a death record (the server's ends with
    the respawn wait)."""
    if s.read_bool():
        return {"kind": "registration"}
    if s.read_bool():
        return {"kind": "alive", "matrix": s.read_block()}
    out = {"kind": "death", "killer": s.read_net_id() if s.read_bool() else None}
    out["damage_flag"] = s.read_bool()
    out["at_point"] = s.read_bits(8) if s.read_bool() else None
    out["directed"] = s.read_bool()
    out["bullet"] = s.read_bool()
    out["respawn_wait"] = None
    if server and s.read_bool():
        out["respawn_wait"] = s.read_quantized_float(*av.RESPAWN_WAIT)
    return out


def read_damage(s):
    """A body of family 18: the self-damage event or the state."""
    if s.read_bool():
        return {"kind": "event", "amount": s.read_quantized_float(*av.EVENT_RANGE)}
    out = {"kind": "state", "enabled": s.read_bool(), "healing": None, "damage": None,
           "bullet": None, "self": False, "point": None, "directed": None}
    if s.read_bool():
        out["healing"] = s.read_bits(11)
    if s.read_bool():
        out["damage"] = s.read_bits(11)
        if s.read_bool():
            out["bullet"] = (s.read_net_id(), s.read_bits(3))
        out["self"] = s.read_bool()
        if s.read_bool():
            out["point"] = (s.read_net_id(), s.read_bits(3))
        if s.read_bool():
            out["directed"] = s.read_net_id()
    return out


def read_avatar(s, bounds):
    """A body of family 19: kind and fields."""
    return av.read_avatar(s, bounds)


def read_announcement(s):
    out = av.read_announcement(s)
    if out["create"]:
        out["name"] = _text(out["name"])
    return out


def read_server_command(s):
    sub = s.read_bits(8)
    out = {"sub": sub}
    if sub == am.BANNED:
        out["code"] = s.read_bits(8)
    elif sub == am.VOTE_STARTED:
        out["type"] = s.read_bits(8)
        out["subject"] = s.read_string()
    elif sub == am.VOTE_ENDED:
        out["passed"] = s.read_bool()
    elif sub == am.MAP_CODE:
        out["value"] = s.read_compact_int()
    return out


def read_chat(s):
    """A body of family 147: the sender's avatar, then a free text (its team-only flag and the
    text) or a hand signal (the phrase index)."""
    out = {"sender": s.read_net_id()}
    if s.read_bool():
        out["team_only"] = s.read_bool()
        out["text"] = _text(s.read_string())
    else:
        out["signal"] = s.read_ranged_int(*HAND_SIGNALS)
    return out


class AvatarConsole:
    """One console: its session client and what it took in, in arrival order.

    `messages`: (target net id, family, fields) of every message delivered to it once;
    `states`: (net id, family, fields) of every per-tick state of the packets it took;
    `unknown`: what it could not read, as it raised UnreadableEntry for it."""

    def __init__(self, bounds):
        self.bounds = bounds
        self.client = sn.SessionClient(self._read_message, read_state=self._read_state)
        self.messages = []
        self.unknown = []

    def _body(self, net_id, stream, message):
        family = family_of(net_id)
        owner = owner_of(net_id)
        if owner == OWNER_NOBODY:
            if family == av.AVATAR_MANAGER:
                body = read_announcement(stream)
            elif family == sm.SPAWN_MANAGER and message:
                body = sm.read_spawn(stream, self.bounds)
            elif family == am.ADMIN_COMMAND and message:
                body = read_server_command(stream)
            elif family == am.CHAT and message:
                body = read_chat(stream)
            elif family == join.JOIN_HANDSHAKE and message:
                body = join.read_handshake(stream)
            elif family == join.GAME_EVENTS and message:
                body = join.read_game_event(stream, self.bounds)
            elif family == th.WEAPON_FIRE and message:
                body = th.read_launch(stream, self.bounds)
            elif family == rc.ROUND_END and message:
                body = rc.read_round_end(stream)
            elif family in ob.READERS:
                body = ob.read_objective(family, stream, message)
            else:
                return None
        elif family == av.PLAYER_INFO:
            body = read_player_info(stream)
        elif family == av.LIFE_STATE:
            body = read_life(stream)
        elif family == av.DAMAGE_STATE:
            body = read_damage(stream)
        elif family == av.AVATAR:
            body = read_avatar(stream, self.bounds)
        elif family == sm.SPAWN_RECORD and message:
            body = sm.read_record(stream)
        elif family == th.THROWN_BULLET and message:
            body = th.read_bullet(stream, self.bounds)
        else:
            return None
        return None if stream.read_error or body is None else (family, body)

    def _read(self, kind, net_id, stream):
        start = stream.position
        body = self._body(net_id, stream, kind == "message")
        if body is None:
            self.unknown.append((kind, net_id))
            raise UnreadableEntry("%s to 0x%08x (family %d) at bit %d" % (
                kind, net_id, family_of(net_id), start))
        return body

    def _read_message(self, target, stream):
        return self._read("message", target, stream)

    def _read_state(self, net_id, stream):
        return self._read("state", net_id, stream)

    def receive(self, payload):
        """One payload from the server; the messages it newly delivered, as (target, family,
        fields). UnreadableEntry when it holds what the console cannot read: the packet is
        then not taken, so not acknowledged."""
        delivered = self.client.receive(payload) or []
        new = [(m.target, m.body[0], m.body[1]) for m in delivered]
        self.messages.extend(new)
        return new

    @property
    def states(self):
        return [(net_id, body[0], body[1]) for net_id, body in self.client.states]

    # --- what it sends ------------------------------------------------------------------
    def send(self, target, message):
        self.client.sender.send(target, fields_of(message))

    def messages_to(self, target):
        return [body for t, _family, body in self.messages if t == target]

    def spawns(self):
        """The spawn messages it took, in order."""
        return self.messages_to(SPAWN_MANAGER_ID)

    def record_codes(self, record_id):
        """The codes its spawn record's messages brought (removed, granted)."""
        return [m["code"] for m in self.messages_to(record_id)]

    def round_ends(self):
        """The round ends it was told of, in order."""
        return self.messages_to(ROUND_END_ID)

    def clock_answers(self):
        """The answers to its pings that the clock's states carried, in order."""
        return [c["answer"] for c in self.client.clock if c["answer"] is not None]

    def launches(self):
        """The launches it was told of, in order."""
        return self.messages_to(WEAPON_FIRE_ID)

    def bullet_messages(self, bullet_id):
        """What a thrown bullet's messages brought it (codes and fields)."""
        return self.messages_to(bullet_id)
    def objective_messages(self, family, index=0):
        """The messages of the family's index-th objective, in order."""
        return self.messages_to(ob.objective_id(family, index))

    def states_of(self, net_id):
        return [body for n, _family, body in self.states if n == net_id]

    # --- the join ---------------------------------------------------------------------------
    def acknowledged(self):
        """The join stages the server acknowledged, in order."""
        return [m["stage"] for m in self.messages_to(JOIN_HANDSHAKE_ID) if m["kind"] == "stage"]

    def game_events(self, code=None):
        """The game-state channel's messages (of one code)."""
        return [m for m in self.messages_to(GAME_EVENTS_ID) if code is None or m["code"] == code]
