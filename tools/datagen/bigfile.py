"""Bigfile archives: one file holding many, written from the file format.

Numbers are big-endian. Three kinds by the first bytes:
    kind 1: 0xC0 0xFB, table end - 4 (16 bits), entry count (16 bits); entries from 6 with
            3-byte offsets and 3-byte sizes.
    kind 2: "BIGF", 4 bytes not read, entry count (32 bits), table end (32 bits); entries from
            16 with 4-byte offsets and sizes.
    kind 3: "BIG" and a digit d, then as kind 2; d-byte offsets and min(d, 4)-byte sizes.
An entry is {data offset from the archive's start, data size, NUL-terminated name}. An optional
8-byte trailer ends the table: a letter, three digits (the version) and 4 bytes.

Description (a dict):
    {"kind": "C0FB" | "F" | "0".."9",
     "files": [{"name": TEXT, "data": DATA}, ...],   # DATA as in rez ({"text": ...}, ...)
     "trailer": {"letter": "V", "version": N, "value": N} or absent}
"""

import struct

from . import rez


def widths(kind):
    """(first entry, offset width, size width) of a kind."""
    if kind == "C0FB":
        return 6, 3, 3
    if kind == "F":
        return 16, 4, 4
    if len(kind) == 1 and kind.isdigit():
        return 16, int(kind), min(int(kind), 4)
    raise ValueError(f"unknown bigfile kind {kind!r}")


def _number(value, width):
    if width == 0:
        return b""  # the format keeps no value here: it reads as 0
    if value >= 1 << (8 * width):
        raise ValueError(f"{value} does not fit {width} bytes")
    return value.to_bytes(width, "big") if width else b""


def build(description):
    kind = str(description.get("kind", "F"))
    first, offset_width, size_width = widths(kind)
    files = [(f["name"], rez.data_of(f.get("data", {"hex": ""}))) for f in description["files"]]
    trailer = description.get("trailer")
    table_size = sum(offset_width + size_width + len(name.encode()) + 1 for name, _ in files)
    table_end = first + table_size + (8 if trailer else 0)
    table = bytearray()
    offset = table_end
    for name, data in files:
        table += _number(offset, offset_width) + _number(len(data), size_width)
        table += name.encode() + b"\0"
        offset += len(data)
    if trailer:
        letter = trailer.get("letter", "V")
        table += letter.encode() + b"%03d" % trailer["version"] + struct.pack(">I", trailer.get("value", 0))
    if kind == "C0FB":
        header = b"\xC0\xFB" + struct.pack(">HH", table_end - 4, len(files))
    else:
        header = b"BIG" + kind.encode() + struct.pack(">III", 0, len(files), table_end)
    return header + bytes(table) + b"".join(data for _, data in files)


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))
