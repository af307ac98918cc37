"""Level resource streams ("level_a.str") from a small description.

Layout (little-endian 32-bit words): a 24-byte header {word 0, word 1, total size, word 3,
word 4, item count}; item count type-summary items {type key, entry count}; then the entries,
each a 20-byte header {name key, type key, entry size (header included), word 3, field count}
followed by its fields, each a 12-byte header {field key, field type, data size} and the data.
Fields of type 9 are lists and are followed by zero padding up to the next multiple of 4 of
the file offset; other fields follow each other with no padding.

Description (a dict):
    {"header": {"words": [w0, w1, w3, w4], "total": N, "item_count": N},
     "summary": [{"type": KEY, "count": N}, ...],   # default: counted from the entries
     "entries": [{"name": KEY, "type": KEY, "size": N, "word3": N,
                  "field_count": N, "fields": [FIELD, ...]}, ...],
     "collision": {"records": [...]},                 # collision entries, see collision.py
     "shapes": [...],                                 # shape records, see shapes.py
     "static_types": {"records": [...]},              # static object types, see statictypes.py
     "weapon_types": {"bullets": [...], ...},         # weapon types, see weapontypes.py
     "player_weapon_types": {"weapons": [...], ...},  # see playerweapontypes.py
     "first_person": {"banks": {...}, ...},          # first-person banks, see firstperson.py
     "mod_types": [...],                              # tunable modifiers, see modtypes.py
     "mesh_actors": {"models": [...], "records": [...]},  # mesh-actor types, see meshactors.py
     "anim_object_types": {"records": [...], ...},   # see animobjtypes.py
     "controller_tuning": [...],                      # see controllertuning.py
     "smart_objects": {"types": [...], ...},          # smart-object types, see smartobjtypes.py
     "truncate": N}                                 # cut the file to N bytes
A FIELD is {"key": KEY, "type": N, "size": N, and one data item}: "u32", "i32" or "f32" (lists
of values), "text" (UTF-8 and a terminating zero), "hex" (bytes), "fill" ({"size": N,
"seed": S}: byte i is (i * 7 + S) mod 256), "xml" (an XML description, see xmlgen), "rtc" (an
RTC block, see rtc.py) or "file" (the bytes of a file). A KEY is a text (its CRC-32, case
kept), "#1a2b3c4d" or an int.
"size" and "field_count" entries override what is stored, for deliberately broken streams.
"""

import struct

from . import (animobjtypes, collision, controllertuning, crc, firstperson, meshactors, modtypes,
               playerweapontypes, rtc, shapes, smartobjtypes, statictypes, weapontypes,
               xmlgen)

LIST_FIELD = 9
HEADER_SIZE = 24
ITEM_SIZE = 8
ENTRY_HEADER_SIZE = 20
FIELD_HEADER_SIZE = 12


key = crc.key


def fill_bytes(size, seed=0):
    return bytes((i * 7 + seed) & 0xFF for i in range(size))


def field_data(field):
    if "u32" in field:
        return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in field["u32"])
    if "i32" in field:
        return b"".join(struct.pack("<i", v) for v in field["i32"])
    if "f32" in field:
        return b"".join(struct.pack("<f", v) for v in field["f32"])
    if "text" in field:
        return field["text"].encode("utf-8") + b"\0"
    if "hex" in field:
        return bytes.fromhex(field["hex"])
    if "fill" in field:
        return fill_bytes(field["fill"]["size"], field["fill"].get("seed", 0))
    if "xml" in field:
        return xmlgen.render(field["xml"]).encode("utf-8")
    if "file" in field:
        with open(field["file"], "rb") as file:
            return file.read()
    if "rtc" in field:
        return rtc.build(field["rtc"])
    return b""


def _words(*values):
    return struct.pack(f"<{len(values)}I", *(v & 0xFFFFFFFF for v in values))


def _entry_bytes(entry, offset):
    """The bytes of one entry that starts at the given file offset."""
    fields = entry.get("fields", [])
    body = bytearray()
    for field in fields:
        data = field_data(field)
        field_type = field.get("type", LIST_FIELD)
        size = field.get("size", len(data))
        body += _words(key(field["key"]), field_type, size) + data
        if field_type == LIST_FIELD:
            position = offset + ENTRY_HEADER_SIZE + len(body)
            body += b"\0" * (-position % 4)
    size = entry.get("size", ENTRY_HEADER_SIZE + len(body))
    count = entry.get("field_count", len(fields))
    header = _words(key(entry["name"]), key(entry["type"]), size, entry.get("word3", 0), count)
    return header + bytes(body)


def _entries(description):
    listed = list(description.get("entries", []))
    # The skeletons and banks before the weapon and arms records that name them.
    if "first_person" in description:
        listed += firstperson.entries(description["first_person"])
    # Tunables before the weapon modifiers that look them up.
    if "mod_types" in description:
        listed += modtypes.entries(description["mod_types"])
    if "collision" in description:
        listed += collision.entries(description["collision"])
    # The shape records before the types that bind them.
    if "shapes" in description:
        listed += shapes.entries(description["shapes"])
    if "static_types" in description:
        listed += statictypes.entries(description["static_types"])
    if "weapon_types" in description:
        listed += weapontypes.entries(description["weapon_types"])
    if "player_weapon_types" in description:
        listed += playerweapontypes.entries(description["player_weapon_types"])
    if "mesh_actors" in description:
        listed += meshactors.entries(description["mesh_actors"])
    if "anim_object_types" in description:
        listed += animobjtypes.entries(description["anim_object_types"])
    if "controller_tuning" in description:
        listed += controllertuning.entries(description["controller_tuning"])
    if "smart_objects" in description:
        listed += smartobjtypes.entries(description["smart_objects"])
    return listed


def _summary(description):
    if "summary" in description:
        return [(key(item["type"]), item["count"]) for item in description["summary"]]
    counts = {}
    for entry in _entries(description):
        type_key = key(entry["type"])
        counts[type_key] = counts.get(type_key, 0) + 1
    return list(counts.items())


def render(description):
    header = description.get("header", {})
    words = header.get("words", [0, 0, 0, 0])
    summary = _summary(description)
    item_count = header.get("item_count", len(summary))

    body = bytearray()
    for type_key, count in summary:
        body += _words(type_key, count)
    offset = HEADER_SIZE + len(body)
    for entry in _entries(description):
        data = _entry_bytes(entry, offset)
        body += data
        offset += len(data)

    total = header.get("total", HEADER_SIZE + len(body))
    out = _words(words[0], words[1], total, words[2], words[3], item_count) + bytes(body)
    if "truncate" in description:
        out = out[: description["truncate"]]
    return out


def write(description, path):
    with open(path, "wb") as file:
        file.write(render(description))
