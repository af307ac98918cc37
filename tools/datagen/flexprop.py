"""The level's property database: one block of little-endian words (header, string table,
class records, instance records, lists, camera-zone table, navigation section), written from a
description:

    {"format": 12,                                   # 13 adds the navigation section at 0x58
     "classes": [{"name": "Base", "parent": null,    # parent by name, or null
                  "properties": [{"name": "Health", "type": 3, "offset": 0}, ...],
                  "sort": true}],                    # false keeps the entries as given
     "instances": [{"name": "obj", "class": "Base",
                    "transform": [12 floats],        # X, Y, Z axis rows and the position
                    "values": {"Health": 100},       # by property name (or "#hash")
                    "size": 100}],                   # the record size (default: what it needs)
     "camera_zones": [{"priority": 0, "entries": [{"triangles": [[0, 1, 2]],
                                                   "lower": null, "upper": 1}]}],
     "navigation": [{"hex": "..", "count": 2}, ...], # three tables of the format-13 section
     "offset_table": [0, 4],                         # the unread table at 0x20
     "patch": [{"at": "class:Base", "plus": 4, "u32": 0}],   # damaged forms, after layout
     "truncate": 100}                                # the block cut to that many bytes

A property's "name" is hashed with CRC-32; "#xxxxxxxx" gives the hash itself. Properties
without an offset are placed after those of the class's ancestors, a word each. Values by type:
2 and 8 a text (null: index 0), 6 and 13 a list of ids ("empty": -1, null: 0), other types an
integer or a float, stored as its 32-bit word. Entries are sorted by hash as signed integers.
Patch places: "header", "strings", "class:NAME", "instance:NAME", "list:N" (N-th list written),
"zone:N" (record), "zone_entries:N" (its first 160-byte entry), "string:TEXT" (the text's bytes).
build() answers the block; layout() the places too.
"""

import copy
import struct

from . import crc

HEADER_SIZE = 0x58
HEADER_SIZE_NAV = 0x70
FORMAT_NAV = 13
STRING, FILENAME, LIST, LIST_TOO = 2, 8, 6, 13
ZONE_ENTRY = 160


def prop_hash(name):
    if isinstance(name, int):
        return name & 0xFFFFFFFF
    if name.startswith("#"):
        return int(name[1:], 16)
    return crc.crc32(name)


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


class _Strings:
    def __init__(self):
        self.texts = [None]
        self.index = {}

    def add(self, text):
        if text is None:
            return 0
        if text not in self.index:
            self.index[text] = len(self.texts)
            self.texts.append(text)
        return self.index[text]


def _word(value):
    if isinstance(value, float):
        return struct.pack("<f", value)
    return struct.pack("<I", value & 0xFFFFFFFF)


def _class_chain(classes, name):
    chain, seen = [], set()
    while name is not None and name in classes and name not in seen:
        seen.add(name)
        chain.append(classes[name])
        name = classes[name].get("parent")
    return chain


def _assign_offsets(description):
    """Property offsets: given ones kept, the others a word each after the ancestors'."""
    classes = {c["name"]: c for c in description.get("classes", [])}
    done = {}

    def end_of(name, depth=0):
        if name is None or name not in classes or depth > len(classes):
            return 0
        if name in done:
            return done[name]
        c = classes[name]
        offset = end_of(c.get("parent"), depth + 1)
        for p in c.get("properties", []):
            if "offset" not in p:
                p["offset"] = offset
            offset = max(offset, p["offset"] + 4)
        done[name] = offset
        return offset

    for name in classes:
        end_of(name)
    return classes


def layout(description):
    """The block and a dict of where each item landed."""
    description = copy.deepcopy(description)
    classes = _assign_offsets(description)
    fmt = description.get("format", 12)
    header_size = HEADER_SIZE_NAV if fmt == FORMAT_NAV else HEADER_SIZE
    strings = _Strings()
    places = {"header": 0}
    out = bytearray(header_size)

    def put(offset, data):
        out[offset:offset + len(data)] = data

    def align():
        out.extend(bytes(-len(out) % 4))

    # Names first, so that the string table is complete before the records refer to it.
    for c in description.get("classes", []):
        strings.add(c["name"])
        if c.get("parent") is not None:
            strings.add(c["parent"])
    for inst in description.get("instances", []):
        strings.add(inst["name"])
        strings.add(inst["class"])
        chain = _class_chain(classes, inst["class"])
        for c in chain:
            for p in c.get("properties", []):
                if p["type"] in (STRING, FILENAME):
                    key = p["name"]
                    if key in inst.get("values", {}):
                        strings.add(inst["values"][key])

    # The unread table at 0x20.
    table = description.get("offset_table")
    if table:
        places["offset_table"] = len(out)
        put(0x20, struct.pack("<Ii", len(out), len(table)))
        for entry in table:
            out += struct.pack("<I", entry)

    # Classes.
    class_start = len(out)
    for c in description.get("classes", []):
        places[f"class:{c['name']}"] = len(out)
        entries = [(prop_hash(p["name"]), p["type"], p["offset"]) for p in c.get("properties", [])]
        if c.get("sort", True):
            entries.sort(key=lambda e: signed(e[0]))
        size = 16 + 12 * len(entries)
        out += struct.pack("<IIII", strings.add(c["name"]), size, strings.add(c.get("parent")),
                           len(entries))
        for e in entries:
            out += struct.pack("<III", *e)
    put(0x40, struct.pack("<Ii", class_start if description.get("classes") else 0,
                          len(description.get("classes", []))))

    # Instances, then the lists their values name (offsets patched in afterwards).
    inst_start = len(out)
    pending_lists = []
    for inst in description.get("instances", []):
        start = len(out)
        places[f"instance:{inst['name']}"] = start
        chain = _class_chain(classes, inst["class"])
        needed = max([60] + [60 + p["offset"] + 4 for c in chain for p in c.get("properties", [])])
        size = inst.get("size", needed)
        record = bytearray(max(size, 60))
        transform = inst.get("transform", [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0])
        struct.pack_into("<III12f", record, 0, strings.add(inst["name"]), strings.add(inst["class"]),
                         size, *[float(v) for v in transform])
        values = inst.get("values", {})
        written = set()
        for c in chain:  # the class before its ancestors: the first declaration wins
            for p in c.get("properties", []):
                key = p["name"]
                if key not in values or p["offset"] in written:
                    continue
                written.add(p["offset"])
                at = 60 + p["offset"]
                value = values[key]
                if p["type"] in (STRING, FILENAME):
                    data = struct.pack("<I", strings.add(value))
                elif p["type"] in (LIST, LIST_TOO):
                    if value is None:
                        data = struct.pack("<I", 0)
                    elif value == "empty":
                        data = struct.pack("<I", 0xFFFFFFFF)
                    else:
                        pending_lists.append((start + at, value))
                        data = bytes(4)
                else:
                    data = _word(value)
                if at + 4 <= len(record):
                    record[at:at + 4] = data
        out += record[:size] if size >= 60 else record
        align()
    put(0x48, struct.pack("<Ii", inst_start if description.get("instances") else 0,
                          len(description.get("instances", []))))
    for n, (at, ids) in enumerate(pending_lists):
        places[f"list:{n}"] = len(out)
        put(at, struct.pack("<I", len(out)))
        out += struct.pack("<i", len(ids)) + b"".join(struct.pack("<I", i & 0xFFFFFFFF) for i in ids)

    # Camera zones: the records, then each zone's entries and triangle lists.
    zones = description.get("camera_zones", [])
    if zones:
        table_at = len(out)
        places["zones"] = table_at
        out += bytes(16 * len(zones))
        put(0x38, struct.pack("<Ii", table_at, len(zones)))
        for z, zone in enumerate(zones):
            entries = zone.get("entries", [])
            places[f"zone:{z}"] = table_at + 16 * z
            array = len(out) if entries else 0
            places[f"zone_entries:{z}"] = array
            struct.pack_into("<IHHIf", out, table_at + 16 * z, array, len(entries),
                             zone.get("root", 0), zone.get("priority", 0), zone.get("fade", 0.5))
            out += bytes(ZONE_ENTRY * len(entries))
            for e, entry in enumerate(entries):
                base = array + ZONE_ENTRY * e
                for word, key in ((144, "lower"), (148, "upper")):
                    if entry.get(key) is not None:
                        put(base + word, struct.pack("<I", array + ZONE_ENTRY * entry[key]))
            for e, entry in enumerate(entries):
                triangles = entry.get("triangles", [])
                if triangles:
                    base = array + ZONE_ENTRY * e
                    put(base + 132, struct.pack("<II", len(out), len(triangles)))
                    out += bytes(b for t in triangles for b in t)
                    align()

    # The navigation section's tables, in this block unless given apart.
    if fmt == FORMAT_NAV:
        put(0, struct.pack("<I", fmt))
        for n, nav in enumerate(description.get("navigation", [])[:3]):
            data = bytes.fromhex(nav.get("hex", ""))
            at = len(out) if data else 0
            out += data
            align()
            put(0x58 + 8 * n, struct.pack("<Ii", at, nav.get("count", 0)))
    else:
        put(0, struct.pack("<I", fmt))

    # The string table last, so that a cut block cuts its last string.
    align()
    table_at = len(out)
    places["strings"] = table_at
    count = len(strings.texts)
    body = bytearray()
    offsets = [0]
    for text in strings.texts[1:]:
        offsets.append(4 + 4 * count + len(body))
        places[f"string:{text}"] = table_at + offsets[-1]
        body += text.encode("utf-8") + b"\0"
    out += struct.pack("<i", count) + b"".join(struct.pack("<I", o) for o in offsets) + body
    put(0x54, struct.pack("<I", table_at))

    for patch in description.get("patch", []):
        at = places[patch["at"]] if isinstance(patch["at"], str) else patch["at"]
        at += patch.get("plus", 0)
        if "u32" in patch:
            data = struct.pack("<I", patch["u32"] & 0xFFFFFFFF)
        elif "f32" in patch:
            data = struct.pack("<f", patch["f32"])
        else:
            data = bytes.fromhex(patch["hex"])
        put(at, data)
    if "truncate" in description:
        del out[description["truncate"]:]
    return bytes(out), places


def build(description):
    return layout(description)[0]


def navigation_blob(tables):
    """A separate navigation blob: a 0x70-byte head whose section at 0x58 names the tables
    that follow it."""
    out = bytearray(HEADER_SIZE_NAV)
    for n, nav in enumerate(tables[:3]):
        data = bytes.fromhex(nav.get("hex", ""))
        at = len(out) if data else 0
        out += data
        out.extend(bytes(-len(out) % 4))
        struct.pack_into("<Ii", out, 0x58 + 8 * n, at, nav.get("count", 0))
    return bytes(out)


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))
