"""The game protocol's bit stream: packets and messages packed bit by bit, least significant
bit first (bit k of the stream is bit k % 8 of byte k // 8), at most 480 bytes.

Written from the wire format, independently of the server's C++, for the scripted client and
as the second implementation the tests compare the server's packer with. The stream is one
big Python integer; a write that does not fit sets `overflow` and writes nothing; a read past
the data's end gives 0 (False, an empty text), consumes nothing and sets `read_error`.

Floats are the game's 32-bit floats: values pass through float32 rounding wherever the game
computes in single precision, and the trigonometry of directions calls the C library's float
functions, as the game does.
"""

import ctypes
import ctypes.util
import math
import struct
import zlib

MAX_BYTES = 480
MAX_BITS = MAX_BYTES * 8
BLOCK_WORDS = 16
NET_ID_OWNER_BITS = 6
NET_ID_SERIAL_BITS = 9

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
for _name in ("atanf", "sinf", "cosf", "sqrtf"):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float]

PI = 3.1415927
HALF_PI = 1.5707964
DIR_TURN = 6.28308
DIR_HALF_TURN = 3.14154
DIR_QUARTER_TURN = 1.57077


def f32(x):
    """x rounded to the nearest float32 (inf beyond its range), as a Python float."""
    return ctypes.c_float(x).value


def float_bits(x):
    return struct.unpack("<I", struct.pack("<f", f32(x)))[0]


def bits_float(u):
    return struct.unpack("<f", struct.pack("<I", u & 0xFFFFFFFF))[0]


def heading(a, b):
    """The engine's heading of a planar direction: atan2(-a, b), pi/2 for (0, 0)."""
    a, b = f32(a), f32(b)
    if b > 0.0:
        return _libm.atanf(f32(-a / b))
    if b < 0.0:
        t = _libm.atanf(f32(a / b))
        return f32(-f32(PI) - t) if a >= 0.0 else f32(f32(PI) - t)
    return -f32(HALF_PI) if a > 0.0 else f32(HALF_PI)


def significant_bits(v):
    return (v & 0xFFFFFFFF).bit_length()


def quantize_int(value, bits, lo, hi):
    """The integer a quantised float of 1-31 bits carries; NaN and outside values clamped."""
    scale = float((1 << bits) - 1)
    span = f32(hi) - f32(lo)
    t = 0.0
    if span > 0.0:
        t = (f32(value) - f32(lo)) / span
        if not t >= 0.0:
            t = 0.0
        if t > 1.0:
            t = 1.0
    return int(t * scale + 0.5) & ((1 << bits) - 1)


def dequantize_int(q, bits, lo, hi):
    scale = float((1 << bits) - 1)
    span = f32(hi) - f32(lo)
    return f32(q / scale * span + f32(lo))


def quantize_float(value, bits, lo, hi):
    """What a receiver decodes for `value` (bits 32: the value itself)."""
    if bits == 32:
        return f32(value)
    return dequantize_int(quantize_int(value, bits, lo, hi), bits, lo, hi)


def direction_angles(x, y, z):
    """Yaw in [0, 2pi] and pitch in [-pi/2, pi/2] of a unit vector, as the writer takes them."""
    x, y, z = f32(x), f32(y), f32(z)
    yaw = heading(x, z)
    pitch = -heading(y, _libm.sqrtf(f32(f32(x * x) + f32(z * z))))
    if math.isnan(yaw):
        yaw = 0.0
    if math.isnan(pitch):
        pitch = 0.0
    turn = f32(DIR_TURN)
    while yaw < 0.0:
        yaw = f32(yaw + turn)
    while yaw > turn:
        yaw = f32(yaw - turn)
    while pitch < 0.0:
        pitch = f32(pitch + turn)
    while pitch > turn:
        pitch = f32(pitch - turn)
    if pitch > f32(DIR_HALF_TURN):
        pitch = f32(pitch - turn)
    quarter = f32(DIR_QUARTER_TURN)
    pitch = max(-quarter, min(pitch, quarter))
    return yaw, pitch


def unit_circle_point(angle):
    """(cos, sin) of an angle in float32: the point p of the unit circle with atan2(p[1], p[0])
    equal to the angle."""
    return _libm.cosf(angle), _libm.sinf(angle)


def direction_of_angles(yaw, pitch):
    """The unit vector that direction_angles takes to (yaw, pitch), found from what the two
    angles are rather than from a formula for the vector:
    - pitch = atan2(y, r), with r = |(x, z)| >= 0 the vector's length in the x-z plane: (r, y)
      is the unit circle's point at angle pitch;
    - yaw = heading(x, z) = atan2(-x, z): (-x, z) / r is the unit circle's point at angle
      yaw, its first coordinate the z part and its second the part against x."""
    r, y = unit_circle_point(pitch)
    along_z, against_x = unit_circle_point(yaw)
    return f32(-(against_x * r)), y, f32(along_z * r)


class Direction(tuple):
    """A decoded direction: the vector, with the two quantised angles it came from, so that it
    re-encodes to the same bits (the trigonometry does not invert exactly)."""

    def __new__(cls, vector, yaw_q, pitch_q):
        obj = super().__new__(cls, vector)
        obj.yaw_q = yaw_q
        obj.pitch_q = pitch_q
        return obj


class BitStream:
    def __init__(self, capacity=MAX_BYTES):
        self.reset(capacity)

    # --- buffer and cursor ----------------------------------------------------------------
    def reset(self, capacity=MAX_BYTES):
        self.byte_capacity = max(0, min(capacity, MAX_BYTES))
        self.bit_capacity = self.byte_capacity * 8
        self.value = 0
        self.highest_bit = -1
        self.position = 0
        self.overflow = False
        self.data_end = self.bit_capacity
        self.read_error = False

    @classmethod
    def from_bytes(cls, data):
        """A stream to read `data` from (reads end at its last bit)."""
        s = cls()
        if len(data) > s.byte_capacity:
            raise ValueError("packet longer than the capacity")
        s.value = int.from_bytes(data, "little")
        s.highest_bit = len(data) * 8 - 1
        s.data_end = len(data) * 8
        return s

    def load_packet(self, framed):
        """CRC-32 word then data; False (unchanged) for a bad length or checksum."""
        if len(framed) < 4 or len(framed) - 4 > self.byte_capacity:
            return False
        crc, data = struct.unpack("<I", framed[:4])[0], framed[4:]
        if zlib.crc32(data) != crc:
            return False
        self.value = int.from_bytes(data, "little")
        self.highest_bit = len(data) * 8 - 1
        self.position = 0
        self.overflow = False
        self.data_end = len(data) * 8
        self.read_error = False
        return True

    def set_position(self, bit):
        self.position = max(0, min(bit, self.bit_capacity))

    def truncate(self, bit):
        bit = max(0, bit)
        self.highest_bit = min(self.highest_bit, bit - 1)
        self.position = min(self.position, bit)
        self.value &= (1 << max(0, self.highest_bit + 1)) - 1
        self.overflow = False

    def byte_length(self):
        return (self.highest_bit + 8) // 8

    def to_bytes(self):
        n = self.byte_length()
        return (self.value & ((1 << (8 * n)) - 1)).to_bytes(n, "little")

    def framed(self):
        """The packet as a receiver's loader takes it: CRC-32 word, then the data."""
        data = self.to_bytes()
        return struct.pack("<I", zlib.crc32(data)) + data

    # --- writing --------------------------------------------------------------------------
    def _fits(self, n):
        if n < 0 or self.position + n > self.bit_capacity:
            self.overflow = True
            return False
        return True

    def _put(self, v, n):
        if n <= 0:
            return
        mask = (1 << n) - 1
        self.value = (self.value & ~(mask << self.position)) | ((v & mask) << self.position)
        self.position += n
        self.highest_bit = max(self.highest_bit, self.position - 1)

    def write_bits(self, value, n):
        if n < 0 or n > 32:
            self.overflow = True
            return
        if n and self._fits(n):
            self._put(value, n)

    def write_bool(self, bit):
        if self._fits(1):
            self._put(1 if bit else 0, 1)
        return bit

    def write_u32(self, value):
        self.write_bits(value, 32)

    def write_ranged_int(self, value, lo, hi):
        self.write_bits(value - lo, significant_bits(hi - lo))

    def write_compact_int(self, v):
        if -127 <= v <= 128:
            if self._fits(9):
                self._put(1, 1)
                self._put(v + 127, 8)
        elif -1023 <= v <= 1024:
            if self._fits(13):
                self._put(0, 1)
                self._put(1, 1)
                self._put(v + 1023, 11)
        elif self._fits(34):
            self._put(0, 2)
            self._put(v, 32)

    def write_quantized_float(self, value, bits, lo, hi):
        if not 1 <= bits <= 32:
            self.overflow = True
            return
        if self._fits(bits):
            self._put(float_bits(value) if bits == 32 else quantize_int(value, bits, lo, hi),
                      bits)

    def write_vector(self, v):
        if self._fits(96):
            for c in v:
                self._put(float_bits(c), 32)

    def write_quantized_vector(self, v, bits, lo, hi):
        """bits, lo and hi: one for all axes or three."""
        bits3 = bits if isinstance(bits, (tuple, list)) else (bits,) * 3
        lo3 = lo if isinstance(lo, (tuple, list)) else (lo,) * 3
        hi3 = hi if isinstance(hi, (tuple, list)) else (hi,) * 3
        if not all(1 <= b <= 32 for b in bits3):
            self.overflow = True
            return
        if self._fits(sum(bits3)):
            for c, b, a, z in zip(v, bits3, lo3, hi3):
                self.write_quantized_float(c, b, a, z)

    def write_direction(self, d, bits):
        half = bits // 2
        if not 1 <= half <= 32:
            self.overflow = True
            return
        if not self._fits(2 * half):
            return
        if isinstance(d, Direction):
            self._put(d.yaw_q, half)
            self._put(d.pitch_q, half)
            return
        yaw, pitch = direction_angles(*d)
        q = f32(DIR_QUARTER_TURN)
        self.write_quantized_float(yaw, half, 0.0, DIR_TURN)
        self.write_quantized_float(pitch, half, -q, q)

    def write_string(self, text):
        if isinstance(text, str):
            text = text.encode("latin-1")
        text = text[:255]
        if self._fits(8 + 8 * len(text)):
            self._put(len(text), 8)
            self._put(int.from_bytes(text, "little"), 8 * len(text))

    def write_wide_string(self, text):
        units = text.encode("utf-16-le")[:510] if isinstance(text, str) else bytes(text)[:510]
        n = len(units) // 2
        if self._fits(8 + 16 * n):
            self._put(n, 8)
            self._put(int.from_bytes(units[:2 * n], "little"), 16 * n)

    def write_block(self, words):
        assert len(words) == BLOCK_WORDS
        for w in words:
            self.write_bits(w, 32)

    def write_net_id(self, net_id):
        if self._fits(NET_ID_OWNER_BITS + NET_ID_SERIAL_BITS):
            owner = (net_id >> 24) & 0xFF
            self._put(63 if owner == 255 else owner, NET_ID_OWNER_BITS)
            self._put(net_id & 0xFFFFFF, NET_ID_SERIAL_BITS)

    # --- reading --------------------------------------------------------------------------
    def _can_read(self, n):
        if n < 0 or self.position + n > self.data_end:
            self.read_error = True
            return False
        return True

    def _get(self, n):
        v = (self.value >> self.position) & ((1 << n) - 1)
        self.position += n
        return v

    def read_bits(self, n):
        if n < 1:
            return 0
        if n > 32:
            self.read_error = True
            return 0
        return self._get(n) if self._can_read(n) else 0

    def read_signed_bits(self, n):
        v = self.read_bits(n)
        if 1 <= n < 32 and v & (1 << (n - 1)):
            v -= 1 << n
        elif n == 32 and v & 0x80000000:
            v -= 1 << 32
        return v

    def read_bool(self):
        return bool(self._get(1)) if self._can_read(1) else False

    def read_u32(self):
        return self.read_bits(32)

    def read_ranged_int(self, lo, hi):
        """The value, or None (read error) when it is above hi or the data ended."""
        span = (hi - lo) & 0xFFFFFFFF
        before = self.read_error
        self.read_error = False
        v = self.read_bits(significant_bits(span))
        failed = self.read_error
        self.read_error = before or failed
        if failed:
            return None
        if v > span:
            self.read_error = True
            return None
        return lo + v

    def read_compact_int(self):
        start = self.position
        if not self._can_read(1):
            return None
        if self._get(1):
            if not self._can_read(8):
                self.position = start
                return None
            return self._get(8) - 127
        if not self._can_read(1):
            self.position = start
            return None
        n = 11 if self._get(1) else 32
        if not self._can_read(n):
            self.position = start
            return None
        v = self._get(n)
        if n == 11:
            return v - 1023
        return v - (1 << 32) if v & 0x80000000 else v

    def read_quantized_float(self, bits, lo, hi):
        if not 1 <= bits <= 32:
            self.read_error = True
            return None
        if not self._can_read(bits):
            return None
        q = self._get(bits)
        return bits_float(q) if bits == 32 else dequantize_int(q, bits, lo, hi)

    def read_vector(self):
        if not self._can_read(96):
            return None
        return tuple(bits_float(self._get(32)) for _ in range(3))

    def read_quantized_vector(self, bits, lo, hi):
        bits3 = bits if isinstance(bits, (tuple, list)) else (bits,) * 3
        lo3 = lo if isinstance(lo, (tuple, list)) else (lo,) * 3
        hi3 = hi if isinstance(hi, (tuple, list)) else (hi,) * 3
        if not all(1 <= b <= 32 for b in bits3):
            self.read_error = True
            return None
        if not self._can_read(sum(bits3)):
            return None
        return tuple(self.read_quantized_float(b, a, z) for b, a, z in zip(bits3, lo3, hi3))

    def read_direction(self, bits):
        """The unit vector whose yaw is atan2(-x, z) and pitch atan2(y, |(x, z)|): the
        direction that was written."""
        half = bits // 2
        if not 1 <= half <= 32:
            self.read_error = True
            return None
        if not self._can_read(2 * half):
            return None
        yaw_q = self._get(half)
        pitch_q = self._get(half)
        q = f32(DIR_QUARTER_TURN)
        yaw = dequantize_int(yaw_q, half, 0.0, DIR_TURN) if half < 32 else bits_float(yaw_q)
        pitch = dequantize_int(pitch_q, half, -q, q) if half < 32 else bits_float(pitch_q)
        return Direction(direction_of_angles(yaw, pitch), yaw_q, pitch_q)

    def read_string(self, size=256):
        """At most size - 1 bytes of the text (the rest skipped); None when the data ended."""
        if not self._can_read(8):
            return None
        n = self._get(8)
        if not self._can_read(8 * n):
            self.position -= 8
            return None
        raw = self._get(8 * n).to_bytes(n, "little") if n else b""
        return raw[:max(0, size - 1)]

    def read_wide_string(self, size=256):
        if not self._can_read(8):
            return None
        n = self._get(8)
        if not self._can_read(16 * n):
            self.position -= 8
            return None
        raw = self._get(16 * n).to_bytes(2 * n, "little") if n else b""
        return raw[:2 * max(0, size - 1)].decode("utf-16-le", "surrogatepass")

    def read_block(self):
        if not self._can_read(32 * BLOCK_WORDS):
            return None
        return [self._get(32) for _ in range(BLOCK_WORDS)]

    def read_net_id(self):
        if not self._can_read(NET_ID_OWNER_BITS + NET_ID_SERIAL_BITS):
            return None
        owner = self._get(NET_ID_OWNER_BITS)
        if owner == 63:
            owner = 255
        return (owner << 24) | self._get(NET_ID_SERIAL_BITS)
