"""The messages of a player's avatar: 8 (the announcement and the remove), 16 (player info),
17 (life state), 18 (damage state) and 19 (movement, aim, lean and weapon use) with their
per-tick bodies, and the hand signal a player sends on the chat singleton (147), written from
their field tables over the bit stream of bitstream.py.

Also a model of what the server passes on of a console's movement (its outgoing values and
their end of a send tick), so that tests can tell what the server must send before it does.
Positions are quantised in level bounds given by the caller.
"""

import math

from client.bitstream import BitStream, f32

AVATAR_MANAGER, PLAYER_INFO, LIFE_STATE, DAMAGE_STATE, AVATAR = 8, 16, 17, 18, 19
KIND_BITS = 2
WEAPON_ACTION, WEAPON_CHANGE, WEAPON_DROP, UPDATE = 0, 1, 2, 3

POSITION_BITS = (13, 13, 8)
DELTA_XY = (5, f32(-1.2), f32(1.28))
DELTA_Z = (4, f32(-0.583), f32(0.212))
DELTA_YAW = (4, f32(-0.933), f32(1.066))
DELTA_PITCH = (2, f32(-0.1), f32(0.1))
PI_F = f32(3.14159265)
NO_ATTACKER = 0xFFFFFFFE
COUNTER_MODULO = 2048
EVENT_RANGE = (8, 35.0, 250.0)
RESPAWN_WAIT = (9, 0.0, 40.0)


def yaw_code(yaw):
    v = round_half_away((yaw + math.pi) * 254.0 / (2.0 * math.pi))
    return min(max(v, 0), 254)


def yaw_of_code(code):
    return f32(code * 2.0 * math.pi / 254.0 - math.pi)


def pitch_code(pitch):
    """The top five bits of the 8-bit pitch."""
    v = round_half_away((pitch + math.pi / 2.0) * 255.0 / math.pi)
    return min(max(v, 0), 255) >> 3


def pitch_of_code(code5):
    v = (code5 & 31) * 8
    p = v * math.pi / 255.0
    if v:
        p += 0.0001
    return f32(p - math.pi / 2.0)


def round_half_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def shot_angles(d):
    """The pitch and yaw that carry a shot's direction."""
    pitch = f32(math.asin(clamp(-d[2], -1.0, 1.0)))
    yaw = f32(math.atan2(d[0], d[1]))
    return pitch, yaw


def shot_direction(pitch, yaw):
    return (f32(math.cos(pitch) * math.sin(yaw)), f32(math.cos(pitch) * math.cos(yaw)),
            f32(-math.sin(pitch)))


def _finish(s):
    return s.to_bytes(), s.position


# --- message 19 -----------------------------------------------------------------------------

def write_update(s, bounds, absolute=False, position=None, angles=None, shots=None,
                 projectile=None, high_precision=False, fire_stopped=False, event_a=False,
                 strike=False, lean=None):
    """The per-tick sections after the kind. position: the position (absolute) or the change;
    angles: (yaw, pitch), codes are made here in absolute mode; shots: [(direction, origin)];
    projectile: a type id (one shot); lean: dict(stance=None|n, flag, a=None|v, b=None|v,
    event)."""
    lo, hi = bounds
    s.write_bool(absolute)
    if s.write_bool(position is not None):
        if absolute:
            s.write_quantized_vector(position, POSITION_BITS, lo, hi)
        else:
            s.write_quantized_float(position[0], DELTA_XY[0], DELTA_XY[1], DELTA_XY[2])
            s.write_quantized_float(position[1], DELTA_XY[0], DELTA_XY[1], DELTA_XY[2])
            s.write_quantized_float(position[2], DELTA_Z[0], DELTA_Z[1], DELTA_Z[2])
    if s.write_bool(angles is not None):
        yaw, pitch = angles
        if absolute:
            s.write_bits(yaw_code(yaw), 8)
            s.write_bits(pitch_code(pitch), 5)
        else:
            s.write_quantized_float(yaw, DELTA_YAW[0], DELTA_YAW[1], DELTA_YAW[2])
            s.write_quantized_float(pitch, DELTA_PITCH[0], DELTA_PITCH[1], DELTA_PITCH[2])
    if s.write_bool(bool(shots)):
        group_a = len(shots) == 2 or projectile is not None
        s.write_bool(group_a)
        if group_a:
            if s.write_bool(projectile is not None):
                s.write_u32(projectile)
        else:
            s.write_bool(high_precision)
        high = not group_a and high_precision
        for direction, origin in shots[:2 if group_a and projectile is None else 1]:
            pitch, yaw = shot_angles(direction)
            s.write_quantized_float(pitch, 11 if high else 8, -PI_F / 2, PI_F / 2)
            s.write_quantized_float(yaw, 12 if high else 9, -PI_F, PI_F)
            s.write_quantized_vector(origin, POSITION_BITS, lo, hi)
    s.write_bool(fire_stopped)
    s.write_bool(event_a)
    s.write_bool(strike)
    if s.write_bool(lean is not None):
        if s.write_bool(lean.get("stance") is not None):
            s.write_bits(lean["stance"], 2)
        if s.write_bool(lean.get("flag", False)):
            for key in ("a", "b"):
                if s.write_bool(lean.get(key) is not None):
                    s.write_bits(round_half_away(clamp(lean[key], -1.0, 1.0) * 127.0) & 0xFF, 8)
        s.write_bool(lean.get("event", False))


def update(bounds, **fields):
    s = BitStream()
    s.write_bits(UPDATE, KIND_BITS)
    write_update(s, bounds, **fields)
    return _finish(s)


def weapon_action():
    s = BitStream()
    s.write_bits(WEAPON_ACTION, KIND_BITS)
    return _finish(s)


def weapon_change(index):
    s = BitStream()
    s.write_bits(WEAPON_CHANGE, KIND_BITS)
    s.write_bits(index, 5)
    return _finish(s)


def weapon_drop(bounds, ammo, position):
    s = BitStream()
    s.write_bits(WEAPON_DROP, KIND_BITS)
    s.write_bits(ammo, 9)
    s.write_quantized_vector(position, POSITION_BITS, bounds[0], bounds[1])
    return _finish(s)


def read_update(s, bounds):
    """The three sections of a per-tick update as a dict; None when the stream ended."""
    lo, hi = bounds
    u = {"absolute": s.read_bool(), "position": None, "angles": None, "shots": []}
    if s.read_bool():
        if u["absolute"]:
            u["position"] = s.read_quantized_vector(POSITION_BITS, lo, hi)
        else:
            u["position"] = (s.read_quantized_float(*DELTA_XY), s.read_quantized_float(*DELTA_XY),
                             s.read_quantized_float(*DELTA_Z))
    if s.read_bool():
        if u["absolute"]:
            u["angles"] = (yaw_of_code(s.read_bits(8)), pitch_of_code(s.read_bits(5)))
        else:
            u["angles"] = (s.read_quantized_float(*DELTA_YAW), s.read_quantized_float(*DELTA_PITCH))
    u["projectile"] = None
    u["high_precision"] = False
    if s.read_bool():
        group_a = s.read_bool()
        if group_a:
            if s.read_bool():
                u["projectile"] = s.read_u32()
        else:
            u["high_precision"] = s.read_bool()
        high = not group_a and u["high_precision"]
        for _ in range(2 if group_a and u["projectile"] is None else 1):
            pitch = s.read_quantized_float(11 if high else 8, -PI_F / 2, PI_F / 2)
            yaw = s.read_quantized_float(12 if high else 9, -PI_F, PI_F)
            origin = s.read_quantized_vector(POSITION_BITS, lo, hi)
            u["shots"].append((shot_direction(pitch or 0.0, yaw or 0.0), origin))
    u["fire_stopped"], u["event_a"], u["strike"] = s.read_bool(), s.read_bool(), s.read_bool()
    u["lean"] = None
    if s.read_bool():
        lean = {"stance": s.read_bits(2) if s.read_bool() else None, "a": None, "b": None}
        lean["flag"] = s.read_bool()
        if lean["flag"]:
            for key in ("a", "b"):
                if s.read_bool():
                    lean[key] = f32(s.read_signed_bits(8) / 127.0)
        lean["event"] = s.read_bool()
        u["lean"] = lean
    return None if s.read_error else u


def read_avatar(s, bounds):
    """A message or per-tick body of family 19 from the stream: (kind, fields); the fields are
    None when the update's sections did not read."""
    kind = s.read_bits(KIND_BITS)
    if kind == WEAPON_ACTION:
        return kind, {}
    if kind == WEAPON_CHANGE:
        return kind, {"index": s.read_bits(5)}
    if kind == WEAPON_DROP:
        return kind, {"ammo": s.read_bits(9),
                      "position": s.read_quantized_vector(POSITION_BITS, bounds[0], bounds[1])}
    return kind, read_update(s, bounds)


def decode_avatar(data, bits, bounds):
    """A message or per-tick body of family 19: (kind, fields)."""
    s = BitStream.from_bytes(data)
    s.data_end = bits
    kind, out = read_avatar(s, bounds)
    if s.read_error or out is None:
        raise ValueError("message ended before its fields")
    return kind, out


class MovementRelay:
    """What the server owes the other peers of one console's movement: the outgoing position
    and angles (absolute values in absolute mode, else the changes not yet sent), in float32
    as the server keeps them."""

    def __init__(self):
        self.absolute = True
        self.target = [0.0, 0.0, 0.0]
        self.angles = [0.0, 0.0]
        self.out = [0.0, 0.0, 0.0]
        self.out_angles = [0.0, 0.0]
        self.position_owed = False
        self.angles_owed = False

    def place(self, position):
        """A spawn: sent absolute, no angles owed."""
        self.target = [f32(c) for c in position]
        self.out = list(self.target)
        self.out_angles = [0.0, 0.0]
        self.absolute = True

    def receive(self, u):
        if not self.absolute and u["absolute"]:
            self.absolute = True
            self.out = list(self.target)
            self.out_angles = list(self.angles)
        if u["position"] is not None:
            if u["absolute"]:
                self.target = list(u["position"])
            else:
                self.target = [f32(t + c) for t, c in zip(self.target, u["position"])]
            if self.absolute:
                self.out = list(self.target)
            else:
                self.out = [f32(o + c) for o, c in zip(self.out, u["position"])]
            self.position_owed = True
        if u["angles"] is not None:
            if u["absolute"]:
                self.angles = list(u["angles"])
            else:
                yaw = f32(self.angles[0] + u["angles"][0])
                while yaw > PI_F:
                    yaw = f32(yaw - f32(2.0 * PI_F))
                while yaw < -PI_F:
                    yaw = f32(yaw + f32(2.0 * PI_F))
                self.angles = [yaw, f32(self.angles[1] + u["angles"][1])]
            if self.absolute:
                self.out_angles = list(self.angles)
            else:
                self.out_angles = [f32(o + c) for o, c in zip(self.out_angles, u["angles"])]
            self.angles_owed = True

    def fields(self):
        """The movement fields of the next per-tick update."""
        return {"absolute": self.absolute,
                "position": tuple(self.out) if self.position_owed else None,
                "angles": tuple(self.out_angles) if self.angles_owed else None}

    def send_tick(self):
        """The end of a send tick: absolute values go once; of changes only what lay outside
        a field's range is still owed."""
        self.position_owed = self.angles_owed = False
        if self.absolute:
            self.out = [0.0, 0.0, 0.0]
            self.out_angles = [0.0, 0.0]
            self.absolute = False
            return
        ranges = (DELTA_XY, DELTA_XY, DELTA_Z)
        self.out = [f32(o - clamp(o, r[1], r[2])) for o, r in zip(self.out, ranges)]
        self.out_angles = [f32(self.out_angles[0] - clamp(self.out_angles[0], DELTA_YAW[1],
                                                          DELTA_YAW[2])),
                           f32(self.out_angles[1] - clamp(self.out_angles[1], DELTA_PITCH[1],
                                                          DELTA_PITCH[2]))]
        self.position_owed = any(self.out)
        self.angles_owed = any(self.out_angles)


# --- message 147 (the chat singleton) --------------------------------------------------------

def hand_signal(sender_net_id, phrase):
    """A hand signal from the sender's avatar: its net id, 0 (not a line), the phrase 0-14."""
    s = BitStream()
    s.write_net_id(sender_net_id)
    s.write_bool(False)
    s.write_ranged_int(phrase, 0, 14)
    return _finish(s)


# --- message 8 ------------------------------------------------------------------------------

def avatar_announcement(avatar_id, team, uniform, info_id, life_id, alive, damage_id, name):
    s = BitStream()
    s.write_bool(True)
    s.write_net_id(avatar_id)
    s.write_bits(team, 2)
    s.write_u32(uniform)
    s.write_net_id(info_id)
    s.write_net_id(life_id)
    s.write_bool(alive)
    s.write_net_id(damage_id)
    s.write_string(name)
    return _finish(s)


def avatar_remove(avatar_id, team, uniform):
    s = BitStream()
    s.write_bool(False)
    s.write_net_id(avatar_id)
    s.write_bits(team, 2)
    s.write_u32(uniform)
    return _finish(s)


def read_announcement(s):
    """Message 8 from the stream; the name as its bytes."""
    out = {"create": s.read_bool(), "avatar": s.read_net_id(), "team": s.read_bits(2),
           "uniform": s.read_u32()}
    if out["create"]:
        out["info"] = s.read_net_id()
        out["life"] = s.read_net_id()
        out["alive"] = s.read_bool()
        out["damage"] = s.read_net_id()
        out["name"] = s.read_string(13)
    return out


def decode_announcement(data):
    s = BitStream.from_bytes(data)
    out = read_announcement(s)
    if s.read_error:
        raise ValueError("message ended before its fields")
    return out


# --- message 16 -----------------------------------------------------------------------------

def player_info(class_value=None, team=None, team_change=False, name=None, uniform=None,
                looks=True):
    s = BitStream()
    if s.write_bool(class_value is not None):
        s.write_bits(class_value, 4)
    if s.write_bool(team is not None):
        s.write_bits(team, 2)
        s.write_bool(team_change)
    if s.write_bool(name is not None):
        s.write_string(name)
    if s.write_bool(uniform is not None):
        s.write_u32(uniform)
        s.write_bool(looks)
    return _finish(s)


def read_player_info(s):
    """A body of family 16 from the stream (per-tick states carry the same pairs as the
    messages); the name as its bytes."""
    out = {"class": None, "team": None, "team_change": False, "name": None, "uniform": None,
           "looks": False}
    if s.read_bool():
        out["class"] = s.read_bits(4)
    if s.read_bool():
        out["team"] = s.read_bits(2)
        out["team_change"] = s.read_bool()
    if s.read_bool():
        out["name"] = s.read_string(16)
    if s.read_bool():
        out["uniform"] = s.read_u32()
        out["looks"] = s.read_bool()
    return out


def decode_player_info(data, bits):
    s = BitStream.from_bytes(data)
    s.data_end = bits
    out = read_player_info(s)
    if s.read_error:
        raise ValueError("message ended before its fields")
    return out


# --- message 17 -----------------------------------------------------------------------------

def life_registration():
    s = BitStream()
    s.write_bool(True)
    return _finish(s)


def life_alive(matrix_words):
    s = BitStream()
    s.write_bool(False)
    s.write_bool(True)
    s.write_block(list(matrix_words))
    return _finish(s)


def life_death(killer=None, damage_flag=False, at_point=None, directed=False, bullet=False,
               respawn_wait=False, server=False):
    """A death record; the server's form ends with the respawn wait (None: none)."""
    s = BitStream()
    s.write_bool(False)
    s.write_bool(False)
    if s.write_bool(killer is not None):
        s.write_net_id(killer)
    s.write_bool(damage_flag)
    if s.write_bool(at_point is not None):
        s.write_bits(at_point, 8)
    s.write_bool(directed)
    s.write_bool(bullet)
    if server:
        if s.write_bool(respawn_wait is not None and respawn_wait is not False):
            s.write_quantized_float(respawn_wait, *RESPAWN_WAIT)
    return _finish(s)


# --- message 18 -----------------------------------------------------------------------------

def damage_event(amount):
    s = BitStream()
    s.write_bool(True)
    s.write_quantized_float(amount, *EVENT_RANGE)
    return _finish(s)


def damage_state(enabled=True, healing=None, damage=None, bullet=None, self_flag=False,
                 point=None, directed=None):
    """bullet and point: (net id, sector 0-7)."""
    s = BitStream()
    s.write_bool(False)
    s.write_bool(enabled)
    if s.write_bool(healing is not None):
        s.write_bits(healing % COUNTER_MODULO, 11)
    if s.write_bool(damage is not None):
        s.write_bits(damage % COUNTER_MODULO, 11)
        if s.write_bool(bullet is not None):
            s.write_net_id(bullet[0])
            s.write_bits(bullet[1], 3)
        s.write_bool(self_flag)
        if s.write_bool(point is not None):
            s.write_net_id(point[0])
            s.write_bits(point[1], 3)
        if s.write_bool(directed is not None):
            s.write_net_id(directed)
    return _finish(s)


def counter_delta(received, last):
    """(delta, new last) of an 11-bit counter; (0, last) when it lies too far behind."""
    v = received
    if v < last:
        v += COUNTER_MODULO
        if v - last > COUNTER_MODULO // 2:
            return 0, last
    return v - last, v % COUNTER_MODULO


class PointCounter:
    """Whole points of a float32 sum, as the damage state counts healing and damage."""

    def __init__(self):
        self.fraction = 0.0
        self.counter = 0

    def add(self, amount):
        if amount == 0:
            return 0
        self.fraction = f32(self.fraction + f32(amount))
        if self.fraction < 1.0:
            return 0
        whole = math.floor(self.fraction)
        self.fraction = f32(self.fraction - whole)
        self.counter = (self.counter + whole) % COUNTER_MODULO
        return whole
