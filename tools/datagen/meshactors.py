"""Mesh-actor types of a level stream ("MeshActorType" entries) and the models they name,
written from the record and shape layouts, independently of the server's reader.

A stream description may hold "mesh_actors": {"models": [MODEL, ...], "records": [RECORD, ...]}.
Models come first (raw resources of a type without a handler, found by their name key), then
the records in the order given.
    MODEL:  {"name": KEY,
             "points": [{"name": KEY, "matrix": [16 floats]}, ...],   # 80 bytes each
             "count": N,      # the stored count (default: the number of points)
             "size": N}       # cut or pad the shape data to N bytes
    RECORD: {"id": N, "mesh": KEY}    # "mesh" absent: no "Mesh" field
A KEY is a text (its CRC-32, case kept), "#1a2b3c4d" or an int.

The shape data: the attach-point count is its 14th 32-bit word; the points start at byte 128,
each a 4x4 float matrix and then the point's name hash as the 17th word.
"""

import struct

from . import crc

TYPE_NAME = "MeshActorType"
MODEL_TYPE_NAME = "MeshActorModel"
MESH_KEY = 0x415D9568
UINT_ARRAY = 5
LIST_FIELD = 9
COUNT_OFFSET = 13 * 4
POINTS_OFFSET = 128
POINT_SIZE = 80

key = crc.key


def identity():
    return [1.0 if row == column else 0.0 for row in range(4) for column in range(4)]


def model_bytes(model):
    points = model.get("points", [])
    out = bytearray(POINTS_OFFSET)
    struct.pack_into("<I", out, COUNT_OFFSET, model.get("count", len(points)) & 0xFFFFFFFF)
    for point in points:
        matrix = point.get("matrix", identity())
        out += struct.pack("<16f", *matrix) + struct.pack("<4I", key(point["name"]), 0, 0, 0)
    if "size" in model:
        size = model["size"]
        out = out[:size] + bytes(max(0, size - len(out)))
    return bytes(out)


def entries(description):
    listed = []
    for model in description.get("models", []):
        listed.append({"name": model["name"], "type": MODEL_TYPE_NAME,
                       "fields": [{"key": "Data", "type": LIST_FIELD,
                                   "hex": model_bytes(model).hex()}]})
    for record in description.get("records", []):
        fields = []
        if "mesh" in record:
            fields.append({"key": MESH_KEY, "type": UINT_ARRAY, "u32": [key(record["mesh"])]})
        listed.append({"name": record["id"] & 0xFFFFFFFF, "type": TYPE_NAME, "fields": fields})
    return listed
