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


# A record with two tracks (blended and stepped) and two parts, as the unit tests use.
TWO_TRACKS = {
    "name": "crate", "pivot": [1.0, 2.0, 0.5],
    "bounds": [[2.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.5]],
    "parts": [{"name": "Lid", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 1, 1]},
              {"name": "Handle", "matrix": [2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1]}],
    "tracks": [{"keys": [[0, 0, 1, 1, 0, 0, 0], [0.5, 0.25, 1, 1, 0, 0, 0], [1, 1, 2, 2, 0, 0, 1]]},
               {"keys": [[0.1, 0.2, 1, 1, 0, 0, 0], [0.3, 0.4, 1, 1, 0, 0, 0]], "stepped": 1,
                "play_mode": 2}],
    "first_block": 32,
}


def fuzz_seeds():
    """The seeds of the shape_record fuzz target, by file name: byte 0 the frame steps, then a
    record, sound or damaged."""
    def damaged(**changes):
        return dict(TWO_TRACKS, **changes)

    records = {
        "two_tracks": TWO_TRACKS,
        "bare_header": {"name": "bare"},
        "no_first_block": damaged(first_block=0),
        "keyless_track": {"name": "k", "tracks": [{"keys": []}, {"keys": [[0, 0, 1, 1, 0, 0, 0]]}]},
        "random_start": {"name": "r", "tracks": [{"keys": [[0, 0, 1, 1, 0, 0, 0]] * 5, "fixed_start": 0,
                                                  "fixed_speed": 0, "speed": 0.5, "max_speed": 4.0}]},
        "parts_past_the_end": damaged(part_count=40),
        "keys_past_the_end": damaged(tracks=[{"keys": [[0, 0, 1, 1, 0, 0, 0]], "key_count": 9}]),
        "track_list_past_the_end": damaged(words={"68": 0x7FFFFFF0}),
        "track_count_huge": damaged(track_count=0x40000000),
        "block_past_the_end": damaged(blocks=[[16, 0xFFFFFFF0], [0, 0], [0, 0]]),
        "short": {"name": "s", "size": 90},
    }
    return {name: bytes([3 + i % 5]) + build(shape) for i, (name, shape) in enumerate(records.items())}


def resource_stream_seeds():
    """Seeds of the resource_stream fuzz target: relocation tables in level streams."""
    from . import stream

    def table(name, rtc):
        return {"name": name, "type": "FileTypeRelocationTable",
                "fields": [{"key": "Data", "type": LIST_FIELD, "rtc": rtc}]}

    two = {"entries": [{"key": 9, "data": {"hex": "01020304"}}, {"key": -3, "data": {"text": "abc"}}]}
    descriptions = {
        "relocation_tables": {"entries": [table("first", two), table("second", {"entries": [{"key": 4}]})]},
        "relocation_table_chunked": {"entries": [table("big", {"entries": [{"key": 1, "data": {"pattern": 70000}}]})]},
        "relocation_table_damaged": {"entries": [
            table("cut", {"entries": [{"key": 2, "data": {"text": "xy"}}], "cut": 30}),
            table("bad_entry", {"entries": [{"key": 2, "data": {"text": "xy"}}],
                                "entry": {"index": 0, "offset": 0x7FFFFFF0}}),
            {"name": "no_data", "type": "FileTypeRelocationTable"}]},
        "shapes_and_types": {"shapes": [dict(TWO_TRACKS, name="helmet_mesh")],
                             "static_types": {"records": [{"model": 7, "meshes": ["helmet_mesh"]}]}},
        "strip_types": {"entries": [
            {"name": "StripTex", "type": "RawThing", "fields": [{"key": "Data", "type": 9, "hex": "0a0b0c0d"}]},
            {"name": "plain", "type": "StripType", "fields": []},
            {"name": "full", "type": "StripType", "fields": [
                {"key": "#e9915eb8", "type": 4, "i32": [-7]},
                {"key": "#2f424725", "type": 5, "u32": [crc.name_hash("StripTex")]},
                {"key": "#8c1a452f", "type": 8, "f32": [0.5]},
                {"key": "#f54de50f", "type": 8, "f32": [2.5]},
                {"key": "#6ea8b1aa", "type": 5, "u32": [3]},
                {"key": "#3de73088", "type": 8, "f32": [1.5]}]}]},
        "strip_types_odd": {"entries": [
            {"name": "odd", "type": "StripType", "fields": [
                {"key": "#e9915eb8", "type": 4, "hex": ""},
                {"key": "#2f424725", "type": 5, "u32": [4]},
                {"key": "#6ea8b1aa", "type": 5, "u32": [0xFFFFFFFF]},
                {"key": "#3de73088", "type": 8, "hex": "0000c07f"},
                {"key": "#8c1a452f", "type": 8, "hex": "0000807f0000807f"}]},
            {"name": "same_id", "type": "StripType", "fields": [
                {"key": "#e9915eb8", "type": 4, "i32": [-7, 5]}]}]},
    }
    return {name: stream.render(d) for name, d in descriptions.items()}
