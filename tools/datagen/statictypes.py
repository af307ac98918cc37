"""Static object types of a level stream ("StaticObjectType" entries), written from the field
table of the type, independently of the server's reader.

A stream description may hold "static_types": {"records": [RECORD, ...]}; the records become
entries in the order given (after "entries" and the collision records). A RECORD is a dict:
    {"model": N,                       # the entry's name: the model id (a signed 32-bit int)
     "meshes": [KEY, ...],            # one "Mesh" field each, in order
     "flags": N, "thrown": True,      # "thrown" sets bit 2 of the flags
     "category": NAME, "query": N, "multiplayer_collision": N, "kind": NAME,
     "a": F, "b": F, "c": F, "recycled": N, "lifetime": N, "response": F,
     "first_option": N, "second_option": N, "binding": N, "motion": KEY,
     "collision": [w0, w1, w2, w3, w4, w5, w6],   # description words as the record carries them
     "fields": [FIELD, ...]}          # further fields as stream.py takes them, written last
A KEY or NAME is a text (its CRC-32, case kept), "#1a2b3c4d" or an int.

summary(records, multiplayer) gives what the server prints for a level holding them.
"""

from . import crc

TYPE_NAME = "StaticObjectType"
UINT_ARRAY = 5
INT_ARRAY = 4
FLOAT_ARRAY = 8

THROWN_BIT = 4
MESH_KEY = 0x415D9568
MOTION_KEY = 0xF252A4DE
MULTIPLAYER_COLLISION_KEY = 0xB92CD2C7

# (description key, field key, field type), in writing order.
FIELDS = [
    ("flags", 0x95FF1BB2, UINT_ARRAY),
    ("first_option", 0x83DDFA1D, UINT_ARRAY),
    ("second_option", 0x093C1813, UINT_ARRAY),
    ("category", 0xD21E3D30, UINT_ARRAY),
    ("query", 0x24FEC0D9, UINT_ARRAY),
    ("kind", 0x078DDDDA, UINT_ARRAY),
    ("b", 0xEB7A7A5D, FLOAT_ARRAY),
    ("a", 0x879FB252, FLOAT_ARRAY),
    ("recycled", 0xBCCA393F, UINT_ARRAY),
    ("lifetime", 0xCC67BE18, INT_ARRAY),
    ("response", 0x5EB98BEC, FLOAT_ARRAY),
    ("binding", 0x34097209, UINT_ARRAY),
    ("c", 0xCC31F458, FLOAT_ARRAY),
]
# Collision description words 0 to 6 and the keys that carry them.
COLLISION_KEYS = [0xE1EC2CC8, 0x24FEC0D9, 0x548813A6, 0x8641DC6E, 0x5BEAE6DF, 0x9FE9E228,
                  0x9CBBAB2E]

# Category names and hashes to the category word.
CATEGORY_HASHES = {0x071D3027: 1, 0x780A2792: 2, 0x4FBDD114: 3, 0x211FE820: 5, 0xF4A6B7D5: 6,
                   0x203DD629: 7, 0xB711E87F: 8, 0x651F5F95: 9}
CATEGORY_NAMES = {"Weapon": 4, "Grenade": 10, "Revive": 11}

key = crc.key


def category(value):
    """The category word the server computes for a category field value."""
    hashed = key(value)
    for name, number in CATEGORY_NAMES.items():
        if crc.key(name) == hashed:
            return number
    return CATEGORY_HASHES.get(hashed, 0)


def _field(field_key, field_type, values):
    data = {UINT_ARRAY: "u32", INT_ARRAY: "i32", FLOAT_ARRAY: "f32"}[field_type]
    if field_type == FLOAT_ARRAY:
        values = [float(v) for v in values]
    return {"key": field_key, "type": field_type, data: values}


def flags_of(record):
    flags = record.get("flags", 0)
    if record.get("thrown"):
        flags |= THROWN_BIT
    return flags


def entry(record):
    """The stream entry of one RECORD."""
    fields = [_field(MESH_KEY, UINT_ARRAY, [key(mesh)]) for mesh in record.get("meshes", [])]
    for name, field_key, field_type in FIELDS:
        if name == "flags":
            if "flags" in record or record.get("thrown"):
                fields.append(_field(field_key, field_type, [flags_of(record)]))
            continue
        if name in record:
            value = record[name]
            if name in ("category", "kind"):
                value = key(value)
            fields.append(_field(field_key, field_type, [value]))
    for word, field_key in zip(record.get("collision", []), COLLISION_KEYS):
        fields.append(_field(field_key, UINT_ARRAY, [word]))
    if "multiplayer_collision" in record:
        fields.append(_field(MULTIPLAYER_COLLISION_KEY, UINT_ARRAY,
                             [record["multiplayer_collision"]]))
    if "motion" in record:
        fields.append(_field(MOTION_KEY, UINT_ARRAY, [key(record["motion"])]))
    fields += record.get("fields", [])
    return {"name": record["model"] & 0xFFFFFFFF, "type": TYPE_NAME, "fields": fields}


def entries(description):
    return [entry(record) for record in description.get("records", [])]


def summary(records):
    """(records, thrown) as the server counts them."""
    return len(records), sum(1 for r in records if flags_of(r) & THROWN_BIT)
