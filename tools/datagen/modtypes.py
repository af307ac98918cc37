"""Tunable modifier records of a level stream ("NumberModType" and "BooleanModType" entries),
written from the field table of the two types, independently of the server's reader.

A stream description may hold "mod_types": [R, ...]; a record R is a dict:
    {"name": KEY,                     # the entry's name (the modifier's name hash)
     "kind": "number" | "boolean",
     "value": V,                      # a float for a number, an integer for a flag
     "mode": TEXT,                    # "add", "replace", "multiply" or any other text
     "mode_first": bool,              # the mode field before the value (default: after)
     "fields": [FIELD, ...]}          # further fields as stream.py takes them, written last
"""

VALUE_KEY = 0xDCB67730  # "Value"
MODE_KEY = 0x37F8E895   # "Mode"
TEXT_FIELD = 2
TYPE_NAMES = {"number": "NumberModType", "boolean": "BooleanModType"}


def entry(record):
    fields = []
    if "value" in record:
        if record["kind"] == "number":
            fields.append({"key": VALUE_KEY, "type": 8, "f32": [float(record["value"])]})
        else:
            fields.append({"key": VALUE_KEY, "type": 5, "u32": [int(record["value"])]})
    if "mode" in record:
        mode = {"key": MODE_KEY, "type": TEXT_FIELD, "text": record["mode"]}
        fields.insert(0 if record.get("mode_first") else len(fields), mode)
    fields += record.get("fields", [])
    return {"name": record["name"], "type": TYPE_NAMES[record["kind"]], "fields": fields}


def entries(records):
    return [entry(r) for r in records]


def apply(mode, v, value, width):
    """A number record (mode text, value v) applied to an integer of 16 or 32 bits, or to a
    float (width "float"): the independent model of the server's operations. Floats are
    32-bit; truncation toward zero saturates to 32 bits (NaN 0); integer results keep their
    low bits. Another mode text replaces when it is the record's only mode (no Mode field)."""
    import math
    import struct

    def f32(x):
        return struct.unpack("<f", struct.pack("<f", x))[0]

    def trunc(x):
        if math.isnan(x):
            return 0
        if math.isinf(x):
            return 2 ** 31 - 1 if x > 0 else -2 ** 31
        return max(-2 ** 31, min(2 ** 31 - 1, math.trunc(x)))

    v = f32(v)
    operation = {"replace": 0, "add": 1, "multiply": 2}.get(mode, 0)
    if width == "float":
        return f32([v, f32(value + v), f32(value * v)][operation])
    result = [trunc(v), value + trunc(v), trunc(value * v)][operation]
    bits = 16 if width == 16 else 32
    result &= (1 << bits) - 1
    return result - (1 << bits) if result >= 1 << (bits - 1) else result
