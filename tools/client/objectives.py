"""The messages of the networked objectives, written from the wire format over the bit stream
of bitstream.py, independently of the server. Every objective is built from the level by every
machine in the same order with owner 255, so its net id is (255 << 24) | serial, the serial
taken from its family's range: 20-29 the hills, 30 the marked-player mode, 31 the zone mode, 32
capture the flag, 33-42 the bomb targets, 43-45 the capture points of the objective mode, 46
the objective mode, 244-253 the reactivating use triggers, 254-511 the pick-up use triggers.

- 46 (objective mode): the code in 3 bits (0..4); 0 team bit (1 Allied), increase bit; 1 team
  bit, sign bit (1 add), amount 0..31 (5 bits); 2 team bit, count 0..1023 (10 bits); 3 team bit,
  time quantised in 10 bits over 0..999; 4 team bit, sign bit, amount 0..15 (4 bits).
- 31 (zone mode): the code in 2 bits (0..2); 0 team (2 bits); 1 and 2 a player's net id.
- 32 (capture the flag): the code in 2 bits (0..3), the team (2 bits); then 0 and 1 a player's
  net id, 3 one bit (the flag-being-returned value).
- 30 (marked player): a 2-bit code, and a net id for code 0.
- 33 (bomb target): the code in 3 bits (0..4); 0, 1, 2 a player's net id; 3 serial (3 bits),
  state index 0..5 (3 bits), reason 0..2 (2 bits), then a presence bit and the arm level (raw
  float), a presence bit and the elapsed fuse (raw float), a presence bit and the actor's net
  id; 4 the elapsed fuse (raw float, ticks).
- 43 (capture point): the code in 2 bits (0..3); 0 owner state 0..3 (2 bits); 1 entered bit
  and a player's net id; 2 the value quantised in 6 bits over -1..1; 3 one bit.
- 20 (hill): a first bit; 1 occupancy: entered bit, a player's net id, the hill's counter (raw
  float, ticks); 0 capture: one bit, 1 for team 1.
- 244 and 254 (use triggers): a 2-bit code and a player's net id (0 for none).
"""

from client.bitstream import BitStream, bits_float, float_bits

OWNER_NOBODY = 255
HILL, MARKED, ZONE, CTF, BOMB, POINT, OBJECTIVE_MODE = 20, 30, 31, 32, 33, 43, 46
REACTIVATING, BAZOOKA = 244, 254
RANGES = {HILL: range(20, 30), MARKED: range(30, 31), ZONE: range(31, 32), CTF: range(32, 33),
          BOMB: range(33, 43), POINT: range(43, 46), OBJECTIVE_MODE: range(46, 47),
          REACTIVATING: range(244, 254), BAZOOKA: range(254, 512)}

# Bomb codes, states and reasons.
CARRIES, DROPPED, PICKED_UP, TRANSITION, FUSE = 0, 1, 2, 3, 4
UNARMED, ARMING, ARMED, DEFUSING, EXPLODED, DEFUSED = range(6)
BEGIN, INTERRUPTED, COMPLETED = 0, 1, 2
# Capture-the-flag codes.
CAPTURED, FLAG_TAKEN, RETURNED, RETURNING = 0, 1, 2, 3
# Zone codes.
COUNTDOWN, CARRIER_DROPPED, ZONE_TAKEN = 0, 1, 2
# Use-trigger codes.
USE_REQUEST, ACTIVATION_REQUEST, USED_BY, ACTIVATED = 0, 1, 2, 3
GRANT, LEFT = 1, 2


def family_of_serial(serial):
    """The objective family whose range holds the serial, or None."""
    for family, serials in RANGES.items():
        if serial in serials:
            return family
    return None


def objective_id(family, index=0):
    """The net id of the family's index-th object (level order)."""
    return (OWNER_NOBODY << 24) | (family + index)


def _done(s):
    return s.to_bytes(), s.position


# --- the bomb target ---------------------------------------------------------------------------

def bomb_player_code(code, player_id):
    s = BitStream()
    s.write_ranged_int(code, 0, 4)
    s.write_net_id(player_id)
    return _done(s)


def bomb_transition(serial, state, reason, arm_level=None, fuse=None, actor=None):
    s = BitStream()
    s.write_ranged_int(TRANSITION, 0, 4)
    s.write_bits(serial & 7, 3)
    s.write_ranged_int(state, 0, 5)
    s.write_ranged_int(reason, 0, 2)
    for value in (arm_level, fuse):
        if s.write_bool(value is not None):
            s.write_u32(float_bits(value))
    if s.write_bool(actor is not None):
        s.write_net_id(actor)
    return _done(s)


def bomb_fuse(elapsed):
    s = BitStream()
    s.write_ranged_int(FUSE, 0, 4)
    s.write_u32(float_bits(elapsed))
    return _done(s)


def read_bomb(s):
    code = s.read_ranged_int(0, 4)
    if code is None:
        return None
    out = {"code": code}
    if code <= PICKED_UP:
        out["player"] = s.read_net_id()
    elif code == TRANSITION:
        out["serial"] = s.read_bits(3)
        out["state"] = s.read_ranged_int(0, 5)
        out["reason"] = s.read_ranged_int(0, 2)
        out["arm_level"] = bits_float(s.read_u32()) if s.read_bool() else None
        out["fuse"] = bits_float(s.read_u32()) if s.read_bool() else None
        out["actor"] = s.read_net_id() if s.read_bool() else None
    else:
        out["fuse"] = bits_float(s.read_u32())
    return out


# --- the marked-player mode ------------------------------------------------------------------

def marked(code, player_id=0):
    s = BitStream()
    s.write_bits(code, 2)
    if code == 0:
        s.write_net_id(player_id)
    return _done(s)


def read_marked(s):
    code = s.read_bits(2)
    return {"code": code, "player": s.read_net_id() if code == 0 else None}


# --- the objective mode ----------------------------------------------------------------------

HELD, COUNT_CHANGE, COUNT, TIME, TIME_CHANGE = 0, 1, 2, 3, 4
COUNT_MAX, TIME_BITS, TIME_MAX = 1023, 10, 999.0


def objective_mode(code, allied, value=0, sign=True):
    """Code 0: value is the increase flag; 1 and 4: a signed amount (sign 1 adds); 2 a count;
    3 a time in seconds."""
    s = BitStream()
    s.write_ranged_int(code, 0, 4)
    s.write_bool(allied)
    if code == HELD:
        s.write_bool(bool(value))
    elif code in (COUNT_CHANGE, TIME_CHANGE):
        s.write_bool(sign)
        s.write_ranged_int(value, 0, 31 if code == COUNT_CHANGE else 15)
    elif code == COUNT:
        s.write_ranged_int(value, 0, COUNT_MAX)
    else:
        s.write_quantized_float(value, TIME_BITS, 0.0, TIME_MAX)
    return _done(s)


def read_objective_mode(s):
    code = s.read_ranged_int(0, 4)
    if code is None:
        return None
    out = {"code": code, "allied": s.read_bool()}
    if code == HELD:
        out["increase"] = s.read_bool()
    elif code in (COUNT_CHANGE, TIME_CHANGE):
        out["add"] = s.read_bool()
        out["amount"] = s.read_ranged_int(0, 31 if code == COUNT_CHANGE else 15)
    elif code == COUNT:
        out["count"] = s.read_ranged_int(0, COUNT_MAX)
    else:
        out["time"] = s.read_quantized_float(TIME_BITS, 0.0, TIME_MAX)
        # What a console sets: the decoded value + 0.5, the fraction dropped.
        out["seconds"] = float(int(out["time"] + 0.5))
    return out


# --- capture the flag ------------------------------------------------------------------------

def ctf(code, team, player_id=0, value=False):
    s = BitStream()
    s.write_ranged_int(code, 0, 3)
    s.write_bits(team, 2)
    if code in (CAPTURED, FLAG_TAKEN):
        s.write_net_id(player_id)
    if code == RETURNING:
        s.write_bool(value)
    return _done(s)


def read_ctf(s):
    code = s.read_ranged_int(0, 3)
    if code is None:
        return None
    out = {"code": code, "team": s.read_bits(2)}
    if code in (CAPTURED, FLAG_TAKEN):
        out["player"] = s.read_net_id()
    if code == RETURNING:
        out["value"] = s.read_bool()
    return out


# --- the zone mode ---------------------------------------------------------------------------

def zone(code, team=0, player_id=0):
    s = BitStream()
    s.write_ranged_int(code, 0, 2)
    if code == COUNTDOWN:
        s.write_bits(team, 2)
    else:
        s.write_net_id(player_id)
    return _done(s)


def read_zone(s):
    code = s.read_ranged_int(0, 2)
    if code is None:
        return None
    if code == COUNTDOWN:
        return {"code": code, "team": s.read_bits(2)}
    return {"code": code, "player": s.read_net_id()}


# --- the capture point -----------------------------------------------------------------------

OWNER, OCCUPANCY, VALUE, UNDER_ATTACK = 0, 1, 2, 3
VALUE_BITS = 6


def point(code, value=0, player_id=0):
    """Code 0: value is the owner state; 1: value is the entered flag; 2: the value; 3: the
    under-attack flag."""
    s = BitStream()
    s.write_ranged_int(code, 0, 3)
    if code == OWNER:
        s.write_ranged_int(value, 0, 3)
    elif code == OCCUPANCY:
        s.write_bool(bool(value))
        s.write_net_id(player_id)
    elif code == VALUE:
        s.write_quantized_float(value, VALUE_BITS, -1.0, 1.0)
    else:
        s.write_bool(bool(value))
    return _done(s)


def read_point(s):
    code = s.read_ranged_int(0, 3)
    if code is None:
        return None
    out = {"code": code}
    if code == OWNER:
        out["state"] = s.read_ranged_int(0, 3)
    elif code == OCCUPANCY:
        out["entered"] = s.read_bool()
        out["player"] = s.read_net_id()
    elif code == VALUE:
        out["value"] = s.read_quantized_float(VALUE_BITS, -1.0, 1.0)
    else:
        out["under_attack"] = s.read_bool()
    return out


# --- the hill --------------------------------------------------------------------------------

def hill_occupancy(entered, player_id, counter):
    s = BitStream()
    s.write_bool(True)
    s.write_bool(entered)
    s.write_net_id(player_id)
    s.write_u32(float_bits(counter))
    return _done(s)


def hill_capture(team):
    s = BitStream()
    s.write_bool(False)
    s.write_bool(team == 1)
    return _done(s)


def read_hill(s):
    if s.read_bool():
        return {"kind": "occupancy", "entered": s.read_bool(), "player": s.read_net_id(),
                "counter": bits_float(s.read_u32())}
    return {"kind": "capture", "team": 1 if s.read_bool() else 2}


# --- the use triggers ------------------------------------------------------------------------

def use_trigger(code, player_id=0):
    s = BitStream()
    s.write_bits(code, 2)
    s.write_net_id(player_id)
    return _done(s)


def read_use_trigger(s):
    return {"code": s.read_bits(2), "player": s.read_net_id()}


READERS = {BOMB: read_bomb, MARKED: read_marked, OBJECTIVE_MODE: read_objective_mode,
           CTF: read_ctf, ZONE: read_zone, POINT: read_point, HILL: read_hill,
           REACTIVATING: read_use_trigger, BAZOOKA: read_use_trigger}
# The objects whose state goes in the per-tick updates: the capture point's value (code 2).
STATE_READERS = {POINT: read_point}


def read_objective(family, s, message=True):
    """The message's (or state's) fields, or None when the family has no reader here or its
    body broke."""
    reader = (READERS if message else STATE_READERS).get(family)
    body = reader(s) if reader is not None else None
    return None if s.read_error or body is None else body
