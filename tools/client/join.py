"""A console's join of a running round, written from the wire format alone (not from the
server's C++): the join handshake (message 11, on the singleton 0xFF00000B) and the game-state
channel (message 14, on 0xFF00000E) with its join snapshot, player names and level code.

Message 11: the kind as a ranged int 0-1 (1 bit); kind 0 a stage, ranged 0-12 (4 bits); kind 1
the round settings (consoles - 1 in 4 bits, two bytes). A console asks for stages 2, 3, 4, 6, 9
and 11 in turn; the server answers the sender with what each needs and then acknowledges it
with stage 5, -, 7, 8, 10 and 12 (stage 3 has no acknowledgement; without an avatar it brings
the refusal, game event 14 on the server-command object).

Message 14: a code ranged 0-3 (2 bits), then
- 0 (3 reads the same): the join snapshot. Level code (10 bits); the score block (round idle,
  Allied and Axis score, 16 bits each) unless the level code's tens digit is 8; time limit (8),
  frag limit (16), mode limit (16), seconds left (16, signed); the mode section of the digit
  (3 bomb, 2 flags, 4 objective timers, 5 objective counters, 1 held counts, other none); the
  respawn timer flag; the players (count 6, signed, then owner 6, a special weapon bit and its
  index 5, kills 9 and deaths 9 signed); the spawn entries (count 6, then linked 1, x 13, y 13,
  z 8 in the level bounds and the record's net id).
- 1: player names, count (6) then owner (6) and name (string) each, at most 8 a message.
- 2: the level code (10 bits).

The server fills a mode section only when its live game mode is the digit's (bomb 4, flags 8,
timers 13, counters 14, held counts 15); otherwise it sends the section neutral: bomb state 3
with serials 0 and nobody carrying, both flags at home without a record, zero tallies and no
objectives. Numbers saturate into their fields rather than wrap.
"""

import math

from client.bitstream import BitStream, f32

JOIN_HANDSHAKE = 11
GAME_EVENTS = 14
OWNER_NOBODY = 255
JOIN_HANDSHAKE_ID = (OWNER_NOBODY << 24) | JOIN_HANDSHAKE
GAME_EVENTS_ID = (OWNER_NOBODY << 24) | GAME_EVENTS

KIND_STAGE, KIND_ROUND_SETTINGS = 0, 1
LAST_STAGE = 12
# The stages a console asks for, in order, and what acknowledges each (stage 3: nothing).
CONSOLE_STAGES = (2, 3, 4, 6, 9, 11)
ACKS = {2: 5, 4: 7, 6: 8, 9: 10, 11: 12}

SNAPSHOT, NAMES, LEVEL_CODE, SNAPSHOT_AGAIN = 0, 1, 2, 3
LEVEL_BITS = 10
COORD_BITS = (13, 13, 8)
NAMES_PER_MESSAGE = 8
NAME_BUFFER = 16
MAX_PLAYERS = 31   # the count is read as signed 6 bits
MAX_SPAWNS = 30
MAX_OBJECTIVES = 15
SECONDS_PER_TICK = f32(0.016683351)
UNIT_BOUNDS = ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0))

SECTION_OF_DIGIT = {3: "bomb", 2: "flags", 4: "timer", 5: "counter", 1: "held"}
MODE_OF_SECTION = {"bomb": 4, "flags": 8, "timer": 13, "counter": 14, "held": 15}
TALLY_BITS = {"timer": 16, "counter": 10, "held": 4}

INT32 = (-(1 << 31), (1 << 31) - 1)


def _finish(s):
    return s.to_bytes(), s.position


def mode_digit(level_code):
    return (level_code // 10) % 10


def section_of(level_code):
    return SECTION_OF_DIGIT.get(mode_digit(level_code))


def has_score_block(level_code):
    return mode_digit(level_code) != 8


def saturate(value, lo, hi):
    return max(lo, min(hi, value))


def truncate_into(value, lo, hi):
    """A float's whole part towards zero within [lo, hi]; NaN is 0."""
    if math.isnan(value):
        return saturate(0, lo, hi)
    if value <= lo:
        return lo
    if value >= hi:
        return hi
    return int(value)


def seconds_left(ticks):
    """The round's ticks left as whole seconds in the signed 16-bit field."""
    return truncate_into(f32(f32(ticks) * SECONDS_PER_TICK), -32768, 32767)


def capture_byte(value):
    """A capture value of -1..1 as 0..255 (NaN as 0.0)."""
    value = f32(value)
    if math.isnan(value):
        value = 0.0
    return truncate_into(f32(f32(value + 1.0) * 127.5), 0, 255)


def avatar_net_id(owner):
    return (owner << 24) | 19


# --- message 11 --------------------------------------------------------------------------------

def stage(number):
    s = BitStream()
    s.write_ranged_int(KIND_STAGE, 0, 1)
    s.write_bits(number, 4)
    return _finish(s)


def round_settings(consoles, settings, mode_kind):
    s = BitStream()
    s.write_ranged_int(KIND_ROUND_SETTINGS, 0, 1)
    s.write_bits(consoles - 1, 4)
    s.write_bits(settings, 8)
    s.write_bits(mode_kind, 8)
    return _finish(s)


def read_handshake(s):
    """A body of message 11; None when it ends early or names no stage (13-15)."""
    kind = s.read_ranged_int(0, 1)
    if kind is None:
        return None
    if kind == KIND_STAGE:
        number = s.read_ranged_int(0, LAST_STAGE)
        return None if number is None else {"kind": "stage", "stage": number}
    out = {"kind": "settings", "consoles": s.read_bits(4) + 1, "settings": s.read_bits(8),
           "mode_kind": s.read_bits(8)}
    return None if s.read_error else out


# --- message 14, as the server writes it -------------------------------------------------------

def _bounds(bounds):
    return bounds if bounds is not None else UNIT_BOUNDS


def write_coord(s, value, axis, bounds):
    lo, hi = _bounds(bounds)
    low, high = f32(lo[axis]), f32(hi[axis])
    value = f32(value)
    clamped = low if value < low else high if value > high else value
    s.write_quantized_float(clamped, COORD_BITS[axis], low, high)


def write_coords(s, position, bounds):
    for axis in range(3):
        write_coord(s, position[axis], axis, bounds)


def _bomb_state(targets, laid):
    t = list(targets) + [{}] * (2 - len(targets))
    if t[0].get("armed"):
        return 1
    if t[1].get("armed"):
        return 2
    if t[0].get("defusing"):
        return 6
    if t[1].get("defusing"):
        return 7
    if laid:
        return 0
    if t[0].get("actor") is not None:
        return 4
    if t[1].get("actor") is not None:
        return 5
    return 3


def _player_net_id(owner):
    return 0 if owner is None else avatar_net_id(owner)


def write_bomb(s, state, view, bounds):
    targets = (view or {}).get("targets", [])[:2]
    laid = bool(view and view.get("laid"))
    code = _bomb_state(targets, laid)
    t = list(targets) + [{}] * (2 - len(targets))
    s.write_ranged_int(code, 0, 8)
    s.write_bits(0, 3)   # the networked targets' serials: none yet
    s.write_bits(0, 3)
    if code == 0:
        s.write_net_id(0)   # the laid bomb's record: none yet
        write_coords(s, view["laid_at"], bounds)
    elif code == 3:
        carrier = None
        if view is not None:
            carrier = next((p["owner"] for p in state["players"] if p.get("bomb")), None)
        s.write_net_id(_player_net_id(carrier))
    elif code in (4, 5):
        s.write_net_id(_player_net_id(t[code - 4].get("actor")))
    elif code in (6, 7):
        s.write_net_id(_player_net_id(t[code - 6].get("actor")))
        s.write_quantized_float(t[code - 6].get("fuse", 0.0), 32, 0.0, 0.0)
    else:
        s.write_quantized_float(t[code - 1].get("fuse", 0.0), 32, 0.0, 0.0)


def write_flags(s, view, bounds):
    for team in (1, 2):
        # Without a live mode each flag stands at home.
        flag = view[team] if view is not None else {"at_home": True}
        at_home = flag.get("at_home", False)
        placed = at_home or flag.get("dropped", False)
        s.write_bool(placed)
        if not placed:
            carrier = flag.get("carrier")
            s.write_bits(OWNER_NOBODY if carrier is None else carrier, 8)
            continue
        s.write_net_id(0)   # the pick-up's record: none yet
        if s.write_bool(at_home):
            continue
        write_coords(s, flag["dropped_at"], bounds)
        s.write_bool(flag.get("away", False))


def write_objective_states(s, points):
    points = list(points)[:MAX_OBJECTIVES]
    s.write_bits(len(points), 4)
    for value, owner in points:
        s.write_bits(capture_byte(value), 8)
        s.write_bits(owner, 2)


def write_objectives(s, section, view):
    tally = (view or {}).get("tally", (0, 0, 0))
    if section == "timer":
        values = [truncate_into(f32(v), *INT32) for v in tally]
    elif section == "counter":
        values = list(tally)
    else:
        values = list(tally)[1:]   # held counts carry no limit
    for v in values:
        s.write_bits(v, TALLY_BITS[section])
    write_objective_states(s, (view or {}).get("points", ()))


def write_snapshot(s, state, receiver, bounds):
    """The join snapshot of `state` for the console of player index `receiver`.

    state: level, idle, teams (Allied, Axis), time_limit, frag_limit, mode_limit, ticks_left,
    mode (the live game-mode code), timers, players [{owner, weapon (index or None), kills,
    deaths, bomb}] in scene order, spawns [{linked, position, record}], and the live views
    flags {1: .., 2: ..} ({at_home, dropped, carrier, dropped_at, away}), bomb {targets
    [{armed, defusing, actor, fuse}], laid, laid_at} and objective {tally, points [(value,
    owner)]}, each None when no such mode publishes it."""
    level = saturate(state["level"], 0, (1 << LEVEL_BITS) - 1)
    s.write_ranged_int(SNAPSHOT, 0, 3)
    s.write_bits(level, LEVEL_BITS)
    if has_score_block(level):
        s.write_bool(state.get("idle", False))
        s.write_bits(state["teams"][0], 16)
        s.write_bits(state["teams"][1], 16)
    s.write_bits(saturate(state["time_limit"], 0, 255), 8)
    s.write_bits(state["frag_limit"], 16)
    s.write_bits(state["mode_limit"], 16)
    s.write_bits(seconds_left(state["ticks_left"]), 16)
    section = section_of(level)
    if section is not None:
        live = state.get("mode") == MODE_OF_SECTION[section]
        if section == "bomb":
            write_bomb(s, state, state.get("bomb") if live else None, bounds)
        elif section == "flags":
            write_flags(s, state.get("flags") if live else None, bounds)
        else:
            write_objectives(s, section, state.get("objective") if live else None)
    s.write_bool(state.get("timers", False))
    entries = [p for p in state["players"] if p["owner"] != receiver][:MAX_PLAYERS]
    s.write_bits(len(entries), 6)
    for p in entries:
        s.write_bits(p["owner"], 6)
        if s.write_bool(p.get("weapon") is not None):
            s.write_bits(p["weapon"], 5)
        s.write_bits(saturate(p.get("kills", 0), -256, 255), 9)
        s.write_bits(saturate(p.get("deaths", 0), -256, 255), 9)
    spawns = list(state.get("spawns", ()))[:MAX_SPAWNS]
    s.write_bits(len(spawns), 6)
    for e in spawns:
        s.write_bool(e["linked"])
        write_coords(s, e["position"], bounds)
        s.write_net_id(e["record"])


def snapshot(state, receiver, bounds=None):
    s = BitStream()
    write_snapshot(s, state, receiver, bounds)
    return _finish(s)


def player_names(table, receiver):
    """The names messages for `receiver`: `table` is [(net id, name)] in scene order, eight of
    its players a message, the receiver's own entry left out (and its message's count one
    less). An empty table sends none."""
    out = []
    for first in range(0, len(table), NAMES_PER_MESSAGE):
        group = [(net_id >> 24, name) for net_id, name in table[first:first + NAMES_PER_MESSAGE]
                 if (net_id >> 24) != receiver]
        s = BitStream()
        s.write_ranged_int(NAMES, 0, 3)
        s.write_bits(len(group), 6)
        for owner, name in group:
            s.write_bits(owner, 6)
            s.write_string(name)
        out.append(_finish(s))
    return out


def level_code(code):
    s = BitStream()
    s.write_ranged_int(LEVEL_CODE, 0, 3)
    s.write_bits(code, LEVEL_BITS)
    return _finish(s)


# --- message 14, as a console reads it ---------------------------------------------------------

def _read_coords(s, bounds):
    lo, hi = _bounds(bounds)
    return tuple(s.read_quantized_float(COORD_BITS[axis], f32(lo[axis]), f32(hi[axis]))
                 for axis in range(3))


def _read_bomb(s, bounds):
    out = {"state": s.read_ranged_int(0, 8), "serials": (s.read_bits(3), s.read_bits(3))}
    code = out["state"]
    if code == 0:
        out["net_id"] = s.read_net_id()
        out["laid_at"] = _read_coords(s, bounds)
    elif code in (3, 4, 5):
        out["net_id"] = s.read_net_id()
    elif code in (6, 7):
        out["net_id"] = s.read_net_id()
        out["fuse"] = s.read_quantized_float(32, 0.0, 0.0)
    elif code in (1, 2):
        out["fuse"] = s.read_quantized_float(32, 0.0, 0.0)
    return out


def _read_flags(s, bounds):
    flags = []
    for _team in (1, 2):
        flag = {"placed": s.read_bool()}
        if not flag["placed"]:
            flag["carrier"] = s.read_bits(8)
        else:
            flag["record"] = s.read_net_id()
            flag["at_home"] = s.read_bool()
            if not flag["at_home"]:
                flag["dropped_at"] = _read_coords(s, bounds)
                flag["away"] = s.read_bool()
        flags.append(flag)
    return flags


def _read_objectives(s, section):
    bits = TALLY_BITS[section]
    tally = [s.read_bits(bits) for _ in range(2 if section == "held" else 3)]
    count = s.read_bits(4)
    points = [(s.read_bits(8), s.read_bits(2)) for _ in range(count)]
    return {"tally": tally, "points": points}


def read_snapshot(s, bounds=None):
    """A snapshot's fields after its code, read by its own level code's digit."""
    out = {"level": s.read_bits(LEVEL_BITS)}
    level = out["level"]
    out["score"] = None
    if has_score_block(level):
        out["score"] = {"idle": s.read_bool(), "teams": (s.read_bits(16), s.read_bits(16))}
    out["time_limit"] = s.read_bits(8)
    out["frag_limit"] = s.read_bits(16)
    out["mode_limit"] = s.read_bits(16)
    out["seconds_left"] = s.read_signed_bits(16)
    section = section_of(level)
    out["section"] = section
    out["mode"] = None
    if section == "bomb":
        out["mode"] = _read_bomb(s, bounds)
    elif section == "flags":
        out["mode"] = _read_flags(s, bounds)
    elif section is not None:
        out["mode"] = _read_objectives(s, section)
    out["timers"] = s.read_bool()
    count = s.read_signed_bits(6)
    out["players"] = []
    for _ in range(max(count, 0)):
        p = {"owner": s.read_bits(6), "weapon": None}
        if s.read_bool():
            p["weapon"] = s.read_bits(5)
        p["kills"] = s.read_signed_bits(9)
        p["deaths"] = s.read_signed_bits(9)
        out["players"].append(p)
    count = s.read_signed_bits(6)
    out["spawns"] = []
    for _ in range(max(count, 0)):
        e = {"linked": s.read_bool()}
        e["position"] = _read_coords(s, bounds)
        e["record"] = s.read_net_id()
        out["spawns"].append(e)
    return out


def read_game_event(s, bounds=None):
    """A body of message 14: {"code", ...}; None when it ends early."""
    code = s.read_ranged_int(0, 3)
    if code is None:
        return None
    if code == NAMES:
        count = s.read_bits(6)
        names = []
        for _ in range(count):
            owner = s.read_bits(6)
            name = s.read_string(NAME_BUFFER)
            names.append((owner, None if name is None else name.decode("latin-1")))
        out = {"code": code, "names": names}
    elif code == LEVEL_CODE:
        out = {"code": code, "level": s.read_bits(LEVEL_BITS)}
    else:
        out = dict(read_snapshot(s, bounds), code=code)
    return None if s.read_error else out
