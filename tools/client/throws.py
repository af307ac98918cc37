"""Thrown projectiles: the launch (family 10, on the weapon-fire singleton, owner 255 serial
10) and the messages of a networked thrown bullet (family 148, its net id's serial 148-243).
Written from the wire format over the bit stream of bitstream.py, independently of the server.

The launch, in order: the projectile's net id; its type (32 bits); the tag (32 bits); the launch
position, x and y in 13 bits and z in 8 over the level's bounds (each clamped into them; [0, 1]
without bounds); the pitch in 8 bits over [-pi/2, pi/2]; the yaw in 9 bits over [-pi, pi]; the
speed in 16 bits over [0, 10]; the shooter's avatar net id. From a velocity v: speed = |v|,
d = v / |v| (v itself when |v| is 0), pitch = asin(-d.z) (its argument clamped to [-1, 1]),
yaw = atan2(d.x, d.y), all in float32; the receiver rebuilds
d = (sin yaw cos pitch, cos yaw cos pitch, -sin pitch) and flies at d x speed, its matrix the
axes (d.y, -d.x, 0), d and their cross product, at the decoded position.

A bullet's message is a 2-bit code: 0 detonation (x, y 13 bits, z 8 bits over the bounds),
1 state report and 2 redirect (the world matrix as 16 raw words, then the velocity as three raw
floats), 3 nothing more. Only the bullet's owner detonates and redirects; a state report goes
toward the owner.
"""

import ctypes

from client.bitstream import BitStream, _libm, f32, float_bits, quantize_float

WEAPON_FIRE = 10
THROWN_BULLET = 148
THROWN_SERIALS = range(148, 244)
OWNER_NOBODY = 255
WEAPON_FIRE_ID = (OWNER_NOBODY << 24) | WEAPON_FIRE
DETONATION, STATE_REPORT, REDIRECT, NOTHING = 0, 1, 2, 3
CODE_BITS = 2
POSITION_BITS = (13, 13, 8)
PITCH_MAX = f32(1.5707964)
YAW_MAX = f32(3.1415927)
SPEED_MAX = 10.0
PITCH_BITS, YAW_BITS, SPEED_BITS = 8, 9, 16
PRECISE_PITCH_BITS, PRECISE_YAW_BITS = 11, 12
UNIT_BOUNDS = ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0))
NO_TAG = 255

for _name in ("asinf",):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float]
_libm.atan2f.restype = ctypes.c_float
_libm.atan2f.argtypes = [ctypes.c_float, ctypes.c_float]


def bullet_id(owner, serial):
    assert serial in THROWN_SERIALS
    return (owner << 24) | serial


def angles(v):
    """(pitch, yaw, speed) of a velocity, in float32 as the sender works them."""
    x, y, z = (f32(c) for c in v)
    speed = _libm.sqrtf(f32(f32(f32(x * x) + f32(y * y)) + f32(z * z)))
    if speed != 0.0:
        x, y, z = f32(x / speed), f32(y / speed), f32(z / speed)
    pitch = _libm.asinf(max(-1.0, min(1.0, f32(-z))))
    yaw = _libm.atan2f(x, y)
    return pitch, yaw, speed


def direction(pitch, yaw):
    """The direction a receiver rebuilds from the decoded angles."""
    cp = _libm.cosf(pitch)
    return (f32(_libm.sinf(yaw) * cp), f32(_libm.cosf(yaw) * cp), f32(-_libm.sinf(pitch)))


def launch_matrix(d, at):
    first = (d[1], f32(-d[0]), 0.0)
    third = (f32(f32(first[1] * d[2]) - f32(first[2] * d[1])),
             f32(f32(first[2] * d[0]) - f32(first[0] * d[2])),
             f32(f32(first[0] * d[1]) - f32(first[1] * d[0])))
    return first + (0.0,) + tuple(d) + (0.0,) + third + (0.0,) + tuple(f32(c) for c in at) + (1.0,)


def write_launch(s, projectile, kind, tag, at, velocity, shooter, bounds):
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    pitch, yaw, speed = angles(velocity)
    s.write_net_id(projectile)
    s.write_u32(kind)
    s.write_u32(tag)
    s.write_quantized_vector(at, POSITION_BITS, lo, hi)
    s.write_quantized_float(pitch, PITCH_BITS, -PITCH_MAX, PITCH_MAX)
    s.write_quantized_float(yaw, YAW_BITS, -YAW_MAX, YAW_MAX)
    s.write_quantized_float(speed, SPEED_BITS, 0.0, SPEED_MAX)
    s.write_net_id(shooter)


def launch(projectile, kind, at, velocity, shooter, bounds, tag=NO_TAG):
    """A console's launch message (bytes, bits) to the weapon-fire singleton."""
    s = BitStream()
    write_launch(s, projectile, kind, tag, at, velocity, shooter, bounds)
    return s.to_bytes(), s.position


def read_launch(s, bounds):
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    out = {"projectile": s.read_net_id(), "type": s.read_u32(), "tag": s.read_u32(),
           "position": s.read_quantized_vector(POSITION_BITS, lo, hi),
           "pitch": s.read_quantized_float(PITCH_BITS, -PITCH_MAX, PITCH_MAX),
           "yaw": s.read_quantized_float(YAW_BITS, -YAW_MAX, YAW_MAX),
           "speed": s.read_quantized_float(SPEED_BITS, 0.0, SPEED_MAX),
           "shooter": s.read_net_id()}
    if not s.read_error:
        out["direction"] = direction(out["pitch"], out["yaw"])
    return out


def quantise_speed(speed):
    return quantize_float(speed, SPEED_BITS, 0.0, SPEED_MAX)


def quantise_shot(origin, d, precise, bounds):
    """The origin and direction a networked shot starts from on every machine."""
    pitch_bits, yaw_bits = (PRECISE_PITCH_BITS, PRECISE_YAW_BITS) if precise else (PITCH_BITS,
                                                                                    YAW_BITS)
    x, y, z = (f32(c) for c in d)
    pitch = quantize_float(_libm.asinf(max(-1.0, min(1.0, f32(-z)))), pitch_bits, -PITCH_MAX,
                           PITCH_MAX)
    yaw = quantize_float(_libm.atan2f(x, y), yaw_bits, -YAW_MAX, YAW_MAX)
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    at = tuple(quantize_float(c, bits, a, b) for c, bits, a, b in zip(origin, POSITION_BITS, lo, hi))
    return at, direction(pitch, yaw)


# --- a bullet's messages --------------------------------------------------------------------

def detonation(at, bounds):
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    s = BitStream()
    s.write_bits(DETONATION, CODE_BITS)
    s.write_quantized_vector(at, POSITION_BITS, lo, hi)
    return s.to_bytes(), s.position


def _flight(code, matrix, velocity):
    s = BitStream()
    s.write_bits(code, CODE_BITS)
    s.write_block([float_bits(f) for f in matrix])
    s.write_vector(velocity)
    return s.to_bytes(), s.position


def state_report(matrix, velocity):
    return _flight(STATE_REPORT, matrix, velocity)


def redirect(matrix, velocity):
    return _flight(REDIRECT, matrix, velocity)


def nothing():
    s = BitStream()
    s.write_bits(NOTHING, CODE_BITS)
    return s.to_bytes(), s.position


def read_bullet(s, bounds):
    lo, hi = bounds if bounds is not None else UNIT_BOUNDS
    code = s.read_bits(CODE_BITS)
    out = {"code": code}
    if code == DETONATION:
        out["position"] = s.read_quantized_vector(POSITION_BITS, lo, hi)
    elif code in (STATE_REPORT, REDIRECT):
        out["matrix"] = s.read_block()
        out["velocity"] = s.read_vector()
    return out
