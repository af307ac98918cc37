"""The networked spawns and pick-ups: the spawn manager's message (family 9), which announces
an object the server spawned, and the messages of its spawn record (family 47), by which a
console asks for a pick-up and the server grants it or tells that the object went. Written
from the wire format over the bit stream of bitstream.py, independently of the server.

A placement is the 16 floats of a 4x4 matrix, row by row: rows 0-2 its axes (the third is up),
row 3 its position. On the wire:
- 1 bit upright (the third axis is exactly (0, 0, 1));
- upright: 1 bit unrotated (the first two axes are exactly (1, 0, 0) and (0, 1, 0)), else the
  heading in 8 bits over [-pi, pi]: the first axis' angle, atan2 of its second and first
  components (0 when its third is not strictly between -1 and 1); the reader rebuilds
  (cos h, sin h, 0), (-sin h, cos h, 0), (0, 0, 1);
- not upright: the nine axis components as raw floats, row by row;
- the position: x and y in 13 bits, z in 8, over the level's bounds (each clamped into them);
  without bounds over [0, 1], and the reader then leaves the position at 0.

The spawn message: the record's net id, the placement, the object type (32 bits), stays (1),
thrown (1), amount (32), pick-up kind (32), then a bit and, when set, the velocity as three
raw floats; the velocity is sent only from a squared length of 0.000001 on (in float32).

A record's message is a 2-bit code: 0 removed (server to all peers, or all but the claimer),
1 pick-up request (console to server), 2 granted (server to the claimer alone).
"""

import math

from client.bitstream import BitStream, bits_float, f32, float_bits

SPAWN_MANAGER, SPAWN_RECORD = 9, 47
REMOVED, PICKUP_REQUEST, GRANTED = 0, 1, 2
CODE_BITS = 2
# The object types that keep their record's net id from one appearance at a place to the next.
FIXED_SPOT_TYPES = (0x071D3027, 0x587B5315, 0xE6611A23)
POSITION_BITS = (13, 13, 8)
HEADING_BITS = 8
HEADING_MAX = f32(3.1415927)
MIN_VELOCITY_SQ = f32(0.000001)
UNIT_BOUNDS = ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0))
IDENTITY = (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0)
# Pick-up kinds: 4 a weapon, 10 a thrown weapon's.
KIND_WEAPON, KIND_THROWN_WEAPON = 4, 10


def at(x, y, z):
    """The unrotated placement at a point."""
    return IDENTITY[:12] + (f32(x), f32(y), f32(z), 1.0)


def upright(m):
    return m[8] == 0.0 and m[9] == 0.0 and m[10] == 1.0


def unrotated(m):
    return m[0] == 1.0 and m[1] == 0.0 and m[2] == 0.0 and m[4] == 0.0 and m[5] == 1.0 \
        and m[6] == 0.0


def heading(m):
    """The first axis' angle in [-pi, pi], worked in double and taken to float32."""
    if not -1.0 < f32(m[2]) < 1.0:
        return 0.0
    h = math.atan2(f32(m[1]), f32(m[0]))
    if h > math.pi:
        h -= 2.0 * math.pi
    if h < -math.pi:
        h += 2.0 * math.pi
    return f32(h)


def write_spawn_transform(s, m, bounds):
    """`bounds`: ((min x, y, z), (max x, y, z)) of the level's base compartment, or None."""
    if s.write_bool(upright(m)):
        if not s.write_bool(unrotated(m)):
            s.write_quantized_float(heading(m), HEADING_BITS, -HEADING_MAX, HEADING_MAX)
    else:
        for row in range(3):
            for column in range(3):
                s.write_u32(float_bits(m[4 * row + column]))
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    s.write_quantized_vector(m[12:15], POSITION_BITS, lo, hi)


def read_spawn_transform(s, bounds):
    """The 16 floats the placement decodes to."""
    m = list(IDENTITY)
    if s.read_bool():
        if not s.read_bool():
            h = s.read_quantized_float(HEADING_BITS, -HEADING_MAX, HEADING_MAX) or 0.0
            c, n = f32(math.cos(h)), f32(math.sin(h))
            m[0], m[1], m[4], m[5] = c, n, f32(-n), c
    else:
        for row in range(3):
            for column in range(3):
                m[4 * row + column] = bits_float(s.read_u32())
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    position = s.read_quantized_vector(POSITION_BITS, lo, hi)
    if bounds is not None and position is not None:
        m[12:15] = position
    return tuple(m)


def decoded_position(position, bounds):
    """Where a receiver puts a position: what the server compares fixed places by."""
    s = BitStream()
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    s.write_quantized_vector(position, POSITION_BITS, lo, hi)
    s.set_position(0)
    return s.read_quantized_vector(POSITION_BITS, lo, hi)


def moving(velocity):
    """Whether the velocity goes on the wire: its squared length in float32."""
    if velocity is None:
        return False
    x, y, z = (f32(c) for c in velocity)
    return f32(f32(f32(x * x) + f32(y * y)) + f32(z * z)) >= MIN_VELOCITY_SQ


def write_spawn(s, record_id, placement, object_type, stays, thrown, amount, kind,
                velocity, bounds):
    s.write_net_id(record_id)
    write_spawn_transform(s, placement, bounds)
    s.write_u32(object_type)
    s.write_bool(stays)
    s.write_bool(thrown)
    s.write_u32(amount)
    s.write_u32(kind)
    if s.write_bool(moving(velocity)):
        s.write_vector(velocity)


def spawn(record_id, placement, object_type, stays=False, thrown=False, amount=0, kind=0,
          velocity=None, bounds=None):
    """A spawn message as (bytes, bits)."""
    s = BitStream()
    write_spawn(s, record_id, placement, object_type, stays, thrown, amount, kind, velocity,
                bounds)
    return s.to_bytes(), s.position


def read_spawn(s, bounds):
    out = {"record": s.read_net_id(), "placement": read_spawn_transform(s, bounds),
           "type": s.read_u32(), "stays": s.read_bool(), "thrown": s.read_bool(),
           "amount": s.read_u32(), "kind": s.read_u32(), "velocity": None}
    if s.read_bool():
        out["velocity"] = s.read_vector()
    return out


def record_message(code):
    s = BitStream()
    s.write_bits(code, CODE_BITS)
    return s.to_bytes(), s.position


def pickup_request():
    """What a console sends its pick-up's record when its player touched it."""
    return record_message(PICKUP_REQUEST)


def read_record(s):
    return {"code": s.read_bits(CODE_BITS)}
