"""RTC blocks ('R', 'T', 'C', 0): key-to-blob containers as saved to a file.

Layout (little-endian): {magic, endian tag ('L', 'B' or 'N'), 3 bytes not written, version 2,
total bytes, count, capacity}, then capacity entries of 12 bytes {key (i32), blob offset from
the block's start, size}, the first count of them sorted by key (signed), then the blobs back
to back in entry order.

Description: {"tag": "L", "capacity": N (default: the count), "entries": [{"key": K,
"data": DATA}, ...] (sorted here unless "keep_order"), "version": 2, "total": N, "count": N,
"cut": N, "entry": {"index": k, "key"|"offset"|"size": N}}; DATA as in rez.
"""

import struct

from . import rez


def build(description):
    entries = [(e["key"], rez.data_of(e.get("data", {"hex": ""}))) for e in description.get("entries", [])]
    if not description.get("keep_order"):
        entries.sort(key=lambda e: e[0])
    capacity = description.get("capacity", len(entries))
    table_end = 24 + 12 * capacity
    total = table_end + sum(len(blob) for _, blob in entries)
    out = bytearray(b"RTC\0" + description.get("tag", "L").encode("latin-1") + b"\0\0\0")
    out += struct.pack("<IIII", description.get("version", 2), description.get("total", total),
                       description.get("count", len(entries)), capacity)
    offset = table_end
    table = bytearray(12 * capacity)
    for k, (key, blob) in enumerate(entries):
        struct.pack_into("<iII", table, 12 * k, key, offset, len(blob))
        offset += len(blob)
    if "entry" in description:
        damage = description["entry"]
        base = 12 * damage["index"]
        for field, place, form in (("key", 0, "<i"), ("offset", 4, "<I"), ("size", 8, "<I")):
            if field in damage:
                struct.pack_into(form, table, base + place, damage[field])
    out += table
    for _, blob in entries:
        out += blob
    if "cut" in description:
        del out[description["cut"]:]
    return bytes(out)


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))
