"""Keyframe track blocks of the level data, written from the block layout, and their reading.

A block (little-endian):
    0   u32  not used
    4   i32  in-use mark
    8   u32  stored key count n (the track has n - 4 frames)
    12  u8   flags (bits 0 and 1 are reported)
    13  u8   key format: 2 packed, 0 float
    14  u8   exponent base of the packed positions
    15  u8   not used
    16  keys: two lead-in keys, the frames, two lead-out keys
A packed key is seven i16 (position x, y, z, rotation w, x, y, z), a float key eight f32
(position x, y, z, an unread word, rotation w, x, y, z).

A description is a dict:
    {"format": "packed" | "float",           # default "packed"
     "keys": [{"position": [x, y, z], "rotation": [w, x, y, z]}, ...],  # lead-in first
     "words": [[s0, ..., s6], ...],          # packed only: raw i16 words instead of "keys"
     "flags": N, "in_use": N, "exponent_base": B (default 127 for packed, 0 for float),
     # damage, for refusal tests:
     "format_code": N,                       # the stored format byte instead of the format's
     "key_count": N,                         # the stored key count instead of len(keys)
     "truncate": N}                          # the block cut to its first N bytes
Packed values are encoded by truncation: exponent field minus the base (clamped to 0..15) and
the float's top 11 mantissa bits; expand() gives what a reader must see.
"""

import struct

HEADER_SIZE = 16
PACKED_KEY_SIZE = 14
FLOAT_KEY_SIZE = 32
ROTATION_BASE = 111
FORMATS = {"packed": 2, "float": 0}


def _float_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def _bits_float(bits):
    return struct.unpack("<f", struct.pack("<I", bits & 0xFFFFFFFF))[0]


def pack_value(value, base):
    """The 16-bit form of a float under the exponent base (truncating, saturating)."""
    bits = _float_bits(value)
    sign = (bits >> 16) & 0x8000
    exponent = (bits >> 23) & 0xFF
    mantissa = (bits >> 12) & 0x7FF
    field = exponent - base
    if field < 0:
        field, mantissa = 0, 0
    elif field > 15:
        field, mantissa = 15, 0x7FF
    return sign | (field << 11) | mantissa


def expand(word, base):
    """The float a 16-bit packed value stands for: exponent field e + base, mantissa
    m << 12 | m << 1; never zero."""
    word &= 0xFFFF
    sign = (word & 0x8000) << 16
    field = ((word >> 11) & 0xF) + base
    mantissa = word & 0x7FF
    return _bits_float(sign | ((field & 0xFF) << 23) | (mantissa << 12) | (mantissa << 1))


def _packed_words(key, base):
    position = [pack_value(v, base) for v in key["position"]]
    rotation = [pack_value(v, ROTATION_BASE) for v in key["rotation"]]
    return position + rotation


def render(description):
    kind = description.get("format", "packed")
    if kind not in FORMATS:
        raise ValueError(f"format {kind!r}: give packed or float")
    base = description.get("exponent_base", 127 if kind == "packed" else 0)
    body = bytearray()
    if kind == "packed":
        rows = description.get("words")
        if rows is None:
            rows = [_packed_words(key, base) for key in description.get("keys", [])]
        for row in rows:
            if len(row) != 7:
                raise ValueError("a packed key has seven words")
            body += struct.pack("<7H", *[w & 0xFFFF for w in row])
        count = len(rows)
    else:
        keys = description.get("keys", [])
        for key in keys:
            body += struct.pack("<3f", *key["position"]) + struct.pack("<f", 0.0)
            body += struct.pack("<4f", *key["rotation"])
        count = len(keys)
    count = description.get("key_count", count)
    header = struct.pack("<IiIBBBB", 0, description.get("in_use", 0), count & 0xFFFFFFFF,
                         description.get("flags", 0) & 0xFF,
                         description.get("format_code", FORMATS[kind]) & 0xFF, base & 0xFF, 0)
    data = bytes(header + body)
    if "truncate" in description:
        data = data[:description["truncate"]]
    return data


def write(description, path):
    with open(path, "wb") as file:
        file.write(render(description))


def read(data):
    """The header and keys of a block as a reader sees them: {"in_use", "flags", "format",
    "exponent_base", "keys": [(position (x, y, z), rotation (w, x, y, z)), ...]}; packed
    rotations are returned as expanded, not normalised."""
    in_use, count, flags, code, base = struct.unpack_from("<iIBBB", data, 4)
    size = PACKED_KEY_SIZE if code == 2 else FLOAT_KEY_SIZE
    keys = []
    for k in range(count):
        at = HEADER_SIZE + k * size
        if code == 2:
            words = struct.unpack_from("<7H", data, at)
            keys.append((tuple(expand(w, base) for w in words[:3]),
                         tuple(expand(w, ROTATION_BASE) for w in words[3:])))
        else:
            values = struct.unpack_from("<8f", data, at)
            keys.append((values[:3], values[4:]))
    return {"in_use": in_use, "flags": flags, "format": code, "exponent_base": base,
            "keys": keys}
