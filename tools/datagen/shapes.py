"""Shape records: the model data that the server's shape instances bind (static object types'
meshes, sky models, mesh-actor models, smart-object models), with part records and texture
tracks, written from the record layout independently of the server's reader.

A stream description may hold "shapes": [SHAPE, ...]: raw resources (a type without a handler,
found by their name key), listed before the records that name them.
    SHAPE: {"name": KEY,
            "type": KEY,                   # default "ShapeRecord"
            "pivot": [x, y, z],            # bytes 80-91
            "bounds": [[x, y, z] x 3],     # bytes 92-127
            "parts": [{"name": KEY, "matrix": [16 floats]}, ...],
            "part_count": N,               # the stored count (default: the number of parts)
            "tracks": [TRACK, ...],        # absent: no track list
            "track_count": N,              # the stored count (default: the number of tracks)
            "first_block": N,              # N bytes of block 0 at the end (default: none)
            "blocks": [[offset, size] x 3],  # stored as given instead
            "words": {OFFSET: VALUE},      # header words written last (32-bit)
            "size": N}                     # cut or pad the record to N bytes
    TRACK: {"keys": [[u, v, u scale, v scale, angle x, angle y, angle z], ...],
            "stepped": 0 or 1,             # word 4: keys are shown whole, not blended
            "speed": F, "max_speed": F, "fixed_speed": 0 or 1,   # default 1, 1, 1
            "play_mode": N,                # default 1, a loop
            "fixed_start": 0 or 1,         # default 1
            "key_count": N,                # the stored count (default: the number of keys)
            "offset": N}                   # the stored offset (default: where it is written)
A KEY is a text (its CRC-32, case kept), "#1a2b3c4d" or an int.

The record (little-endian): word 2 (byte 8) the use count, bytes 12-35 three {offset, size}
block pairs, words at 44 and 48, byte 52 the part count, byte 68 the track list's offset
(0: none), byte 80 the pivot, 92 the three bounding vectors; the parts start at byte 128, 80
bytes each (a 4x4 float matrix, then the name hash). Then the track list {count, offsets},
then each track: a 44-byte head {speed, max speed, fixed speed, play mode, stepped, fixed
start, target list (0), 0, 0, 0, key count} and 28-byte keys of seven floats.
"""

import struct

from . import crc

TYPE_NAME = "ShapeRecord"
LIST_FIELD = 9
HEADER_SIZE = 128
PART_SIZE = 80
TRACK_HEAD_SIZE = 44
KEY_SIZE = 28
BLOCKS_OFFSET = 12
PART_COUNT_OFFSET = 52
TRACK_LIST_OFFSET = 68
PIVOT_OFFSET = 80
BOUNDS_OFFSET = 92

key = crc.key


def identity():
    return [1.0 if row == column else 0.0 for row in range(4) for column in range(4)]


def _align(out, boundary=4):
    out += bytes(-len(out) % boundary)


def _track_bytes(track):
    keys = track.get("keys", [])
    head = struct.pack("<ffIIII", track.get("speed", 1.0), track.get("max_speed", 1.0),
                       track.get("fixed_speed", 1), track.get("play_mode", 1),
                       track.get("stepped", 0), track.get("fixed_start", 1))
    head += struct.pack("<4I", 0, 0, 0, 0) + struct.pack("<i", track.get("key_count", len(keys)))
    assert len(head) == TRACK_HEAD_SIZE
    body = b"".join(struct.pack("<7f", *k) for k in keys)
    return head + body


def build(shape):
    """The bytes of one shape record."""
    parts = shape.get("parts", [])
    out = bytearray(HEADER_SIZE)
    struct.pack_into("<i", out, PART_COUNT_OFFSET, shape.get("part_count", len(parts)))
    struct.pack_into("<3f", out, PIVOT_OFFSET, *shape.get("pivot", [0.0, 0.0, 0.0]))
    bounds = shape.get("bounds", [[0.0] * 3] * 3)
    for i, vector in enumerate(bounds):
        struct.pack_into("<3f", out, BOUNDS_OFFSET + 12 * i, *vector)
    for part in parts:
        out += struct.pack("<16f", *part.get("matrix", identity()))
        out += struct.pack("<4I", key(part["name"]), 0, 0, 0)

    if "tracks" in shape:
        tracks = shape["tracks"]
        list_at = len(out)
        struct.pack_into("<I", out, TRACK_LIST_OFFSET, list_at)
        out += struct.pack("<I", shape.get("track_count", len(tracks)))
        out += bytes(4 * len(tracks))
        for i, track in enumerate(tracks):
            _align(out)
            at = len(out)
            struct.pack_into("<I", out, list_at + 4 + 4 * i, track.get("offset", at))
            out += _track_bytes(track)

    blocks = [[0, 0], [0, 0], [0, 0]]
    if shape.get("first_block", 0) > 0:
        _align(out, 16)
        blocks[0] = [len(out), shape["first_block"]]
        out += bytes(shape["first_block"])
    for i, (offset, size) in enumerate(shape.get("blocks", blocks)):
        struct.pack_into("<II", out, BLOCKS_OFFSET + 8 * i, offset, size)
    for offset, value in shape.get("words", {}).items():
        struct.pack_into("<I", out, int(offset), value & 0xFFFFFFFF)
    if "size" in shape:
        size = shape["size"]
        out = out[:size] + bytes(max(0, size - len(out)))
    return bytes(out)


def resource(shape):
    """The stream entry of one shape record."""
    return {"name": shape["name"], "type": shape.get("type", TYPE_NAME),
            "fields": [{"key": "Data", "type": LIST_FIELD, "hex": build(shape).hex()}]}


def entries(shapes):
    return [resource(shape) for shape in shapes]


def write(shape, path):
    with open(path, "wb") as file:
        file.write(build(shape))
