"""Lobby records and pushed messages as the stand-in of the online service sends them.

Written from the lobby's key tables and the tag-field text format, not from the server's
code: every record is a list of (key, kind) pairs, and a pushed message is a command with
a tag-field payload. `LobbyModel` keeps rooms, users and games, so that later commands of
the stand-in can answer from it and push what changed.
"""

import calendar
import time

# ---------------------------------------------------------------- tag-field values

FLAG_LETTERS = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ0123-"  # letter i stands for bit i


def _escape(data, escaped):
    out = []
    for byte in data:
        if escaped(byte):
            out.append("%%%02x" % byte)
        else:
            out.append(chr(byte))
    return "".join(out)


def _string_escaped(byte):
    return byte < 32 or byte in (0x22, 0x25, 0x3D, 127)


def _code_escaped(byte):
    return byte <= 32 or byte in (0x22, 0x25, 0x3D) or byte >= 127


def _structure_escaped(byte):
    return byte <= 32 or 0x21 <= byte <= 0x2F or byte == 0x3D or byte == 127


def text_value(text):
    """A text: escapes for controls, quote, percent, equals and 127; quoted when it holds a
    blank or a comma."""
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    body = _escape(data, _string_escaped)
    if b" " in data or b"," in data:
        return '"' + body + '"'
    return body


def raw_value(text):
    """A raw text goes out unchanged; it may not hold blanks or controls outside quotes."""
    return text


def number_value(number):
    return "%d" % number


def flags_value(bits):
    """Flag letters of the set bits, lowest bit first."""
    bits &= 0xFFFFFFFF
    return "".join(FLAG_LETTERS[i] for i in range(32) if bits & (1 << i))


def address_value(address):
    """A host-order address (127.0.0.1 is 0x7F000001) as dotted text."""
    return ".".join(str((address >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def token_value(code):
    """A four-character code, given as text ("enUS") or as its 32-bit number."""
    if isinstance(code, int):
        data = code.to_bytes(4, "big")
    else:
        data = code.encode("latin-1")
        if len(data) != 4:
            raise ValueError("a four-character code has four characters: %r" % code)
    return _escape(data, _code_escaped)


def date_value(seconds):
    """Seconds since 1970 as year.month.day-hour:minute:second in UTC."""
    t = time.gmtime(seconds)
    return "%d.%d.%d-%d:%02d:%02d" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def date_seconds(year, month, day, hour=0, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))


def structure_value(numbers):
    """32-bit numbers in the structure form of the format "l*": lower-case hexadecimal
    without leading zeros (0 gives no digits), values above 0xFFFF0000 as '-' and the
    magnitude, a comma after every number of fewer than 8 digits, trailing commas removed."""
    parts = []
    for number in numbers:
        value = number & 0xFFFFFFFF
        if value > 0xFFFF0000:
            digits = "-" + ("%x" % (0x100000000 - value))
        else:
            digits = "%x" % value if value else ""
        parts.append(digits + ("," if len(digits) < 8 else ""))
    return "".join(parts).rstrip(",")


def structure_text(text, count):
    """A text field of a structure: its bytes with structure escapes, then a comma."""
    return _escape(text.encode("latin-1")[:count], _structure_escaped) + ","


KINDS = {
    "number": number_value,
    "text": text_value,
    "raw": raw_value,
    "flags": flags_value,
    "address": address_value,
    "token": token_value,
    "date": date_value,
    "numbers": structure_value,
}


def record(fields):
    """A tag-field record from (key, value text) pairs: one field a line."""
    return "".join("%s=%s\n" % (key, value) for key, value in fields)


def encode(table, values):
    """The fields of `values` (a dict by key) in the order of the key table; missing keys are
    left out, so that the reader's defaults apply."""
    fields = []
    for key, kind in table:
        if key in values and values[key] is not None:
            fields.append((key, KINDS[kind](values[key])))
    return fields


# ---------------------------------------------------------------- the records' key tables

ROOM_KEYS = [
    ("I", "number"), ("F", "flags"), ("L", "number"), ("T", "number"), ("GT", "number"),
    ("G", "number"), ("N", "text"), ("DN", "text"), ("H", "text"), ("D", "text"),
    ("LO", "token"), ("C", "numbers"),
]

USER_KEYS = [
    ("I", "number"), ("F", "flags"), ("N", "text"), ("P", "text"), ("A", "address"),
    ("R", "number"), ("S", "text"), ("X", "text"), ("G", "number"), ("AT", "flags"),
    ("CL", "number"), ("LV", "number"), ("MD", "number"), ("US", "text"), ("HW", "number"),
    ("RP", "number"), ("MA", "text"), ("LA", "address"), ("LO", "token"), ("CI", "text"),
    ("CT", "text"),
]

USER_STATS_KEYS = [
    ("I", "number"), ("T", "number"), ("SF", "flags"), ("CF", "flags"), ("O", "text"),
    ("S", "number"), ("C", "number"), ("N", "text"), ("D", "text"), ("P", "text"),
]

RANKING_KEYS = [("P", "number"), ("R", "number"), ("O", "number"), ("N", "text"), ("S", "raw")]

USM_KEYS = [
    ("I", "number"), ("N", "text"), ("F", "flags"), ("G", "number"), ("X", "text"),
    ("A", "address"), ("LA", "address"), ("MA", "text"),
]

GAME_KEYS = [
    ("IDENT", "number"), ("NAME", "text"), ("HOST", "text"), ("ROOM", "number"),
    ("SESS", "text"), ("PARAMS", "text"), ("PLATPARAMS", "text"), ("CUSTFLAGS", "number"),
    ("SYSFLAGS", "number"), ("MINSIZE", "number"), ("MAXSIZE", "number"), ("SEED", "number"),
    ("WHEN", "date"), ("AUTH", "text"), ("NUMPART", "number"), ("COUNT", "number"),
    ("PRIV", "number"),
]
GAME_PART_KEYS = [("PARTSIZE", "number"), ("PARTPARAMS", "text")]
GAME_PLAYER_KEYS = [
    ("OPID", "number"), ("OPPO", "text"), ("ADDR", "address"), ("LADDR", "address"),
    ("MADDR", "text"), ("OPPART", "number"), ("OPFLAG", "number"), ("PRES", "number"),
    ("OPPARAM", "text"),
]

GAME_MAX_PLAYERS = 33
GAME_MAX_PARTS = 2

# Room flag bits.
ROOM_KEEP = 1 << 1      # a removal only renumbers the room
ROOM_CLOSED = 1 << 16   # shown as "No"
# User flag bit of the server's own user.
USER_SELF = 1 << 21
# Chat flag bits.
MESSAGE_PRIVATE = 1 << 16
MESSAGE_BROADCAST = 1 << 2


def room_fields(room):
    return encode(ROOM_KEYS, room)


def user_fields(user):
    return encode(USER_KEYS, user)


def user_stats_fields(stats):
    return encode(USER_STATS_KEYS, stats)


def ranking_fields(entry):
    return encode(RANKING_KEYS, entry)


def usm_fields(entry):
    return encode(USM_KEYS, entry)


def game_fields(game):
    """A game: its own keys, then per part and per player the indexed keys ("OPID0")."""
    fields = encode(GAME_KEYS, game)
    for index, part in enumerate(game.get("parts", [])):
        fields += [(key + str(index), value) for key, value in encode(GAME_PART_KEYS, part)]
    for index, player in enumerate(game.get("players", [])):
        fields += [(key + str(index), value) for key, value in encode(GAME_PLAYER_KEYS, player)]
    return fields


def machine_address(address):
    """The socket layer's "$" form of a host-order address: its bytes reversed in hex."""
    reversed_address = int.from_bytes(address.to_bytes(4, "big"), "little")
    return "$%08x" % reversed_address


def colour_value(red, green, blue):
    """The 9-bit colour of three 3-bit components (0-7), red in the top bits."""
    return (red << 6) | (green << 3) | blue


# ---------------------------------------------------------------- pushed messages

class Push:
    """One pushed frame: its four-character command and tag-field payload."""

    def __init__(self, command, fields, status=0):
        if len(command) != 4 or not command.startswith("+"):
            raise ValueError("pushed commands are '+' and three letters: %r" % command)
        self.command = command
        self.fields = list(fields)
        self.status = status

    @property
    def payload(self):
        return record(self.fields)

    def __repr__(self):
        return "Push(%s, %r)" % (self.command, self.payload)


def push_notice(command, fields=(), status=0):
    """The commands that only hand their payload on: +ses, +mgm, +bud, +mlg, +koh, +kik,
    +ctl, +ils."""
    if command not in NOTICE_COMMANDS:
        raise ValueError("not a notice command: %s" % command)
    return Push(command, [(k, text_value(v)) for k, v in fields], status)


NOTICE_COMMANDS = {"+ses": "play", "+mgm": "game", "+bud": "budd", "+mlg": "mlog",
                   "+koh": "koth", "+kik": "kick", "+ctl": "ctrl", "+ils": "ilsg"}


def push_message(text, flags=0, sender=None):
    fields = [("F", flags_value(flags))] if flags else []
    if sender is not None:
        fields.append(("N", text_value(sender)))
    fields.append(("T", text_value(text)))
    return Push("+msg", fields)


def push_who(user, attributes=None, room=None):
    """The server's own user; `room` is a dict of ident, name, users, flags, games and
    game count (keys I, N, T, F, G, GC)."""
    fields = user_fields(user)
    if attributes is not None:
        fields.append(("C", structure_value(attributes)))
    if room is not None:
        fields += encode([("RI", "number"), ("RM", "text"), ("RT", "number"), ("RF", "flags"),
                          ("RG", "number"), ("RGC", "number")],
                         {"RI": room.get("I"), "RM": room.get("N"), "RT": room.get("T"),
                          "RF": room.get("F"), "RG": room.get("G"), "RGC": room.get("GC")})
    return Push("+who", fields)


def push_room(room):
    return Push("+rom", room_fields(room))


def push_room_removed(ident):
    return Push("+rom", [("I", number_value(ident))])


def push_population(rooms):
    """Room populations from (ident, users, games, game count) tuples; the reader stops at
    an ident of 0."""
    z = ",".join("%d/%d" % (ident, users) for ident, users, _, _ in rooms)
    g = ",".join("%d" % games for _, _, games, _ in rooms)
    gc = ",".join("%d" % count for _, _, _, count in rooms)
    return Push("+pop", [("Z", z), ("G", g), ("GC", gc)])


def push_user(user, room_users=None, room_games=None, room_game_count=None):
    fields = user_fields(user)
    fields += encode([("T", "number"), ("RG", "number"), ("RGC", "number")],
                     {"T": room_users, "RG": room_games, "RGC": room_game_count})
    return Push("+usr", fields)


def push_user_removed(ident, room_users=None):
    fields = [("I", number_value(ident))]
    if room_users is not None:
        fields.append(("T", number_value(room_users)))
    return Push("+usr", fields)


def push_user_stats(stats):
    return Push("+uss", user_stats_fields(stats))


def push_user_set(ident, name=None, flags=None):
    return Push("+ust", encode([("I", "number"), ("N", "text"), ("F", "flags")],
                               {"I": ident, "N": name, "F": flags}))


def push_usm(entry):
    return Push("+usm", usm_fields(entry))


def push_usm_removed(ident):
    return Push("+usm", [("I", number_value(ident))])


def push_ranking(entry):
    return Push("+snp", ranking_fields(entry))


def push_game(game, in_room=False):
    """A game of the game list (+gam) or of the current room (+agm)."""
    return Push("+agm" if in_room else "+gam", game_fields(game))


def push_game_removed(ident, in_room=False):
    return Push("+agm" if in_room else "+gam", [("IDENT", number_value(ident))])


SERVER_COUNTER_KEYS = ["UIL", "UIR", "UIG", "GIP", "GCR", "GCM"]


def push_server_counters(counters):
    """The server counters by key; absent keys keep the reader's values."""
    return Push("+sst", [(key, number_value(counters[key])) for key in SERVER_COUNTER_KEYS
                         if key in counters])


# ---------------------------------------------------------------- a model of the lobby

class LobbyModel:
    """Rooms, users and games of the stand-in's lobby. Each change returns the pushes that
    tell a connected client of it."""

    def __init__(self):
        self.rooms = {}    # ident -> room dict (keys of ROOM_KEYS)
        self.users = {}    # ident -> user dict; "room" holds the ident of its room
        self.games = {}    # ident -> game dict
        self._next_user = 1
        self._next_game = 1

    def add_room(self, ident, name, capacity, flags=0, **more):
        room = {"I": ident, "N": name, "L": capacity, "T": 0, "G": 0, "GT": 0, "F": flags}
        room.update(more)
        self.rooms[ident] = room
        return [push_room(room)]

    def remove_room(self, ident):
        self.rooms.pop(ident)
        return [push_room_removed(ident)]

    def _room_counts(self, ident):
        room = self.rooms[ident]
        room["T"] = sum(1 for user in self.users.values() if user.get("room") == ident)
        room["G"] = sum(1 for game in self.games.values() if game.get("ROOM") == ident)
        return room

    def join(self, name, room_ident, address=0, flags=0):
        """A user enters a room: the user's push with the room's new user count."""
        ident = self._next_user
        self._next_user += 1
        user = {"I": ident, "N": name, "A": address, "F": flags, "room": room_ident}
        self.users[ident] = user
        room = self._room_counts(room_ident)
        return [push_user({k: v for k, v in user.items() if k != "room"}, room["T"], room["G"])]

    def leave(self, ident):
        user = self.users.pop(ident)
        room = self._room_counts(user["room"])
        return [push_user_removed(ident, room["T"])]

    def host_game(self, host, name, room_ident, players=(), when=None, **more):
        ident = self._next_game
        self._next_game += 1
        game = {"IDENT": ident, "NAME": name, "HOST": host, "ROOM": room_ident,
                "COUNT": len(players), "players": [{"OPPO": p} for p in players],
                "WHEN": when if when is not None else int(time.time())}
        game.update(more)
        self.games[ident] = game
        self._room_counts(room_ident)
        return [push_game(game), push_game(game, in_room=True)]

    def end_game(self, ident):
        game = self.games.pop(ident)
        self._room_counts(game["ROOM"])
        return [push_game_removed(ident), push_game_removed(ident, in_room=True)]

    def population(self):
        rooms = [(ident, room["T"], room["G"], room.get("GT", 0)) for ident, room in sorted(self.rooms.items())]
        return push_population(rooms)
