"""Relocatable images: records laid out one after another in depth-first order, every pointer
stored as a 32-bit byte offset from the image's start (0 is null). A polymorphic record's first
word is HashString of its class name.

Description: {"records": [RECORD, ...]} in the order they are laid out; a RECORD is
{"id": NAME, "align": N (default 4), "size": N (default: its items' bytes), "items": [ITEM]};
an ITEM is {"u32": N}, {"hash": "ClassName"}, {"ref": NAME} (the named record's offset;
null: 0), {"text": "..."} (its bytes and a NUL) or {"hex": "..."}.
"""

import struct


def _signed(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def hash_string(text):
    """The class-name hash that keys the serial type registry (bytes taken as signed)."""
    h = 0
    for byte in text.encode("latin-1"):
        c = byte - 256 if byte >= 128 else byte
        h = ((h + c) * 1025) & 0xFFFFFFFF
        h ^= (_signed(h) >> 6) & 0xFFFFFFFF
    h = (h * 9) & 0xFFFFFFFF
    h ^= (_signed(h) >> 11) & 0xFFFFFFFF
    h = (h * 32769) & 0xFFFFFFFF
    return h


def _item_bytes(item):
    if "text" in item:
        return len(item["text"].encode("latin-1")) + 1
    if "hex" in item:
        return len(bytes.fromhex(item["hex"]))
    return 4


def build(description):
    records = description["records"]
    offsets = {}
    cursor = 0
    for record in records:
        align = record.get("align", 4)
        cursor = (cursor + align - 1) // align * align
        offsets[record["id"]] = cursor
        cursor += record.get("size", sum(_item_bytes(i) for i in record["items"]))
    out = bytearray(cursor)
    for record in records:
        at = offsets[record["id"]]
        for item in record["items"]:
            if "u32" in item:
                struct.pack_into("<I", out, at, item["u32"] & 0xFFFFFFFF)
            elif "hash" in item:
                struct.pack_into("<I", out, at, hash_string(item["hash"]))
            elif "ref" in item:
                struct.pack_into("<I", out, at, offsets[item["ref"]] if item["ref"] is not None else 0)
            elif "text" in item:
                raw = item["text"].encode("latin-1") + b"\0"
                out[at:at + len(raw)] = raw
            elif "hex" in item:
                raw = bytes.fromhex(item["hex"])
                out[at:at + len(raw)] = raw
            at += _item_bytes(item)
    return bytes(out)


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))
