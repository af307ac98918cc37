"""Smart-object definitions of a level stream: the six data types "SmartObjectType",
"SOBHitPointThresholdType", "SOBStateType", "SOBLODLevelType", "SOBStateTransitionType" and
"SOBCustomPropertyType", written from their field formats, independently of the server's
reader.

A stream description may hold "smart_objects": DESCRIPTION, a dict of lists of records
    {"thresholds": [{"name": NAME, "percentage": N, "event": TEXT}],
     "states": [{"name": NAME, "transitions": [NAME, ...], "lods": [NAME, ...],
                 "density": TEXT, "friction": TEXT, "restitution": TEXT,
                 "categories": [NAME, ...], "collision": N, "playback": TEXT, "shape": TEXT,
                 "team": TEXT, "flags": [FLAG, ...], "clip": KEY, "clip_end": KEY, "rig": N,
                 "motion": TEXT, "bank": KEY, "model": KEY}],
     "lods": [{"name": NAME, "shape": KEY, "size_of": KEY, "resources": [KEY, ...]}],
     "transitions": [{"name": NAME, "target": TEXT, "event": TEXT, "actions": [TEXT, ...]}],
                                            # an action "#hash" is named by a preimage
     "custom": [{"name": NAME}],
     "types": [{"name": NAME, "hit_points": N, "minimum_hits": TEXT, "distance": N,
                "states": [NAME, ...], "thresholds": [NAME, ...]}],
     "fields": {NAME: [FIELD, ...]}}        # further fields of the entry of that name
A list field is written once per value, in order (each occurrence appends one value). The
types come last: a stream carries its "SmartObjectType" entries after the other five, since
the reader links at the last type record. A FLAG is one of FLAG_FIELDS.

summary(description) gives (types, states, transitions, dropped): what the server counts,
"dropped" being the listed names that no record of the stream has.
"""

from . import crc

TEXT = 2
INT_ARRAY = 4
UINT_ARRAY = 5

TYPE_NAMES = {
    "types": "SmartObjectType",
    "thresholds": "SOBHitPointThresholdType",
    "states": "SOBStateType",
    "lods": "SOBLODLevelType",
    "transitions": "SOBStateTransitionType",
    "custom": "SOBCustomPropertyType",
}
ORDER = ["thresholds", "states", "lods", "transitions", "custom", "types"]

FLAG_FIELDS = {
    "physics": 0x5BCD23BE, "dynamic": 0xF5FEA1E8, "model_a": 0x613C1A15, "model_b": 0x4414B56A,
    "initial": 0xB4D386AD, "ai": 0x9F66DA47, "blocks_navigation": 0xE7525692,
    "pass_through": 0x6E02FFB0,
}
FLAG_BITS = {"physics": 0x001, "dynamic": 0x002, "model_a": 0x008, "model_b": 0x010,
             "initial": 0x080, "ai": 0x100, "blocks_navigation": 0x200, "pass_through": 0x400}

key = crc.key


def _text(field_key, text):
    return {"key": field_key, "type": TEXT, "text": text}


def _named(text):
    """The text, or for "#hash" a name whose CRC-32 is the hash."""
    if text.startswith("#"):
        return crc.preimage(int(text[1:], 16))
    return text


def _action_line(line):
    """An action line whose first word "#hash" names the action of that id by a preimage."""
    name, _, rest = line.partition(" ")
    if name.startswith("#"):
        name = _named(name)
    return name + (" " + rest if rest else "")


def _uint(field_key, value):
    return {"key": field_key, "type": UINT_ARRAY, "u32": [key(value) if isinstance(value, str)
                                                           else value]}


def _int(field_key, value):
    return {"key": field_key, "type": INT_ARRAY, "i32": [value]}


def _ids(field_key, names, field_type=INT_ARRAY):
    data = "i32" if field_type == INT_ARRAY else "u32"
    values = [key(n) for n in names]
    if data == "i32":
        values = [v - (1 << 32) if v >= 1 << 31 else v for v in values]
    return [{"key": field_key, "type": field_type, data: [v]} for v in values]


def _threshold(record):
    fields = []
    if "percentage" in record:
        fields.append(_uint(0x74590CC9, record["percentage"]))
    if "event" in record:
        fields.append(_text(0xB5911522, _named(record["event"])))
    return fields


def _state(record):
    fields = _ids(0xB28276EA, record.get("transitions", []))
    fields += _ids(0x8B7C3DD3, record.get("lods", []))
    for name, field_key in (("density", 0xC0A86AFA), ("friction", 0x120C180B),
                            ("restitution", 0xA75C38A2), ("playback", 0xAC209B2C),
                            ("shape", 0x0078C8F1), ("team", 0xC4E0A61F),
                            ("motion", 0xFDD04B2C)):
        if name in record:
            fields.append(_text(field_key, record[name]))
    if "categories" in record:
        fields.append({"key": 0xF29CEA7B, "type": UINT_ARRAY,
                       "u32": [key(c) for c in record["categories"]]})
    if "collision" in record:
        fields.append(_int(0x2536C624, record["collision"]))
    for flag in record.get("flags", []):
        fields.append(_uint(FLAG_FIELDS[flag], 1))
    for name, field_key in (("clip", 0x8D5284DC), ("clip_end", 0x3F95BC34), ("rig", 0xD9AA5966),
                            ("bank", 0xDDD8A92A), ("model", 0xFD912A15)):
        if name in record:
            fields.append(_uint(field_key, record[name]))
    return fields


def _lod(record):
    fields = []
    if "shape" in record:
        fields.append(_uint(0x3A8B5C53, record["shape"]))
    if "size_of" in record:
        fields.append(_uint(0x0900C08D, record["size_of"]))
    fields += _ids(0x82660D72, record.get("resources", []), UINT_ARRAY)
    return fields


def _transition(record):
    fields = []
    if "target" in record:
        fields.append(_text(0xA8AFE3CB, _named(record["target"])))
    if "event" in record:
        fields.append(_text(0x3BAE0AA7, _named(record["event"])))
    fields += [_text(0x47CC8C92, _action_line(line)) for line in record.get("actions", [])]
    return fields


def _type(record):
    fields = []
    if "hit_points" in record:
        fields.append(_uint(0x40495730, record["hit_points"]))
    if "minimum_hits" in record:
        fields.append(_text(0x60E146C3, record["minimum_hits"]))
    if "distance" in record:
        fields.append(_uint(0x90431869, record["distance"]))
    fields += _ids(0xA393D2FB, record.get("states", []))
    fields += _ids(0x8017288B, record.get("thresholds", []))
    return fields


BUILDERS = {"thresholds": _threshold, "states": _state, "lods": _lod,
            "transitions": _transition, "custom": lambda record: [], "types": _type}


def entries(description):
    extra = description.get("fields", {})
    out = []
    for kind in ORDER:
        for record in description.get(kind, []):
            fields = BUILDERS[kind](record) + extra.get(record["name"], [])
            out.append({"name": record["name"], "type": TYPE_NAMES[kind], "fields": fields})
    return out


def layer(categories):
    """The collision layer the server computes for a category list."""
    bits = {0xE84F776A: 0x100, 0x41531FEF: 0x200, 0x4A1FF687: 0x7FE, 0x4D163001: 0x008,
            0x3A5D68A8: 0x040, 0x3FD71A0D: 0x080, 0xC0BA51F5: 0x002, 0xCB41D8F7: 0x020,
            crc.key("Player"): 0x004, crc.key("SmartObjects"): 0x400, 0x9F418371: 0x010}
    layers = {0x002: 19, 0x004: 16, 0x03C: 28, 0x040: 18, 0x044: 24, 0x2C0: 27, 0x380: 25,
              0x3FC: 29, 0x43C: 26, 0x43E: 23, 0x6C2: 22, 0x7FC: 30}
    mask = 0
    for category in categories:
        mask |= bits.get(key(category), 0)
    if mask == 0:
        return 255
    return layers.get(mask, 0)


def summary(description):
    """(types, states, transitions, dropped) as the server counts one stream of them."""
    names = {kind: {key(r["name"]) for r in description.get(kind, [])} for kind in ORDER}
    dropped = 0
    for record in description.get("types", []):
        dropped += sum(1 for n in record.get("states", []) if key(n) not in names["states"])
        dropped += sum(1 for n in record.get("thresholds", [])
                       if key(n) not in names["thresholds"])
    for record in description.get("states", []):
        dropped += sum(1 for n in record.get("transitions", [])
                       if key(n) not in names["transitions"])
        dropped += sum(1 for n in record.get("lods", []) if key(n) not in names["lods"])
    for record in description.get("transitions", []):
        if key(record.get("target", "")) not in names["states"]:
            dropped += 1
    return (len(description.get("types", [])), len(description.get("states", [])),
            len(description.get("transitions", [])), dropped)
