"""The disk cache's database "cache.dat": a writer and a reader, written from the file format.

Layout (little-endian): header size 296, version 1, CRC-32 of the record area, record count,
total bytes held (u64), length and name (260 bytes) of an interrupted copy, that copy's CRC-16
(u16), 6 unused bytes; then one record of 261 bytes per cached file: the relative path in 260
bytes, NUL-terminated, and a complete flag (1 when the cached copy is whole).

Records are sorted by path without regard to case (A-Z folded to a-z, byte by byte) with '/'
read as '\\'.

The record area's checksum is the 0x04C11DB7 CRC taken most significant bit first, in its table
form where message bytes enter at the bottom of the register and no zero bytes are appended
(crc32_msb below, computed bit by bit here); the interrupted copy's check is CRC-16/ARC
continued from 0xFBEA.

A description for write() / build():
    {"records": [{"name": "data\\\\a.dat", "complete": true}, ...],
     "total": 1234, "interrupted": {"name": "x.dat", "length": 100, "crc16": 4660},
     "sort": true}
where the interrupted copy may give "bytes" (hex of what its temporary file holds) in place of
its length and CRC-16;
and, to make broken databases, any of "header_size", "version", "crc", "count" (stored in
place of the true values), a record's "raw_name" (hex of its 260 name bytes, not checked) and
"extra" (hex bytes appended).
"""

import struct

HEADER_SIZE = 296
VERSION = 1
PATH_LENGTH = 260
RECORD_SIZE = 261
CRC16_START = 0xFBEA


def crc32_msb(data):
    """The record area's CRC-32; 0 below 4 bytes."""
    data = bytes(data)
    if len(data) < 4:
        return 0
    register = int.from_bytes(data[:4], "big") ^ 0xFFFFFFFF
    for byte in data[4:]:
        for bit in range(7, -1, -1):
            top = register >> 31
            register = ((register << 1) | ((byte >> bit) & 1)) & 0xFFFFFFFF
            if top:
                register ^= 0x04C11DB7
    return register ^ 0xFFFFFFFF


def crc16_arc(data, previous=CRC16_START):
    """CRC-16/ARC (reflected 0xA001, no final complement) continued from previous."""
    register = previous & 0xFFFF
    for byte in bytes(data):
        register ^= byte
        for _ in range(8):
            register = (register >> 1) ^ 0xA001 if register & 1 else register >> 1
    return register


def sort_key(name):
    """The order of the records: case-blind, '/' read as '\\'."""
    folded = name.replace("/", "\\").encode("latin-1")
    return bytes(b + 32 if 0x41 <= b <= 0x5A else b for b in folded)


def _name_field(name):
    encoded = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    if len(encoded) >= PATH_LENGTH:
        raise ValueError(f"{name!r}: a name has at most {PATH_LENGTH - 1} characters")
    return encoded + b"\0" * (PATH_LENGTH - len(encoded))


def build(description):
    """The bytes of a "cache.dat" for a description (see the module's text)."""
    records = list(description.get("records", []))
    if description.get("sort", True):
        records.sort(key=lambda record: sort_key(record.get("name", "")))
    area = bytearray()
    for record in records:
        if "raw_name" in record:
            field = bytes.fromhex(record["raw_name"])
            if len(field) != PATH_LENGTH:
                raise ValueError("a raw name is 260 bytes")
        else:
            field = _name_field(record["name"])
        area += field + bytes([1 if record.get("complete", True) else 0])
    interrupted = dict(description.get("interrupted", {}))
    if "bytes" in interrupted:
        held = bytes.fromhex(interrupted["bytes"])
        interrupted.setdefault("length", len(held))
        interrupted.setdefault("crc16", crc16_arc(held))
    header = struct.pack(
        "<IIIIQI",
        description.get("header_size", HEADER_SIZE),
        description.get("version", VERSION),
        description.get("crc", crc32_msb(area)),
        description.get("count", len(records)),
        description.get("total", 0),
        interrupted.get("length", 0))
    header += _name_field(interrupted.get("name", ""))
    header += struct.pack("<H", interrupted.get("crc16", 0)) + b"\0" * 6
    assert len(header) == HEADER_SIZE
    return bytes(header) + bytes(area) + bytes.fromhex(description.get("extra", ""))


def write(description, path):
    with open(path, "wb") as file:
        file.write(build(description))


def parse(data):
    """A database read back: a dict of its fields; raises ValueError when it is not sound."""
    data = bytes(data)
    if len(data) < HEADER_SIZE:
        raise ValueError("shorter than the header")
    header_size, version, crc, count, total, length = struct.unpack_from("<IIIIQI", data, 0)
    if header_size != HEADER_SIZE or version != VERSION:
        raise ValueError(f"header size {header_size}, version {version}")
    end = HEADER_SIZE + RECORD_SIZE * count
    if end > len(data):
        raise ValueError(f"{count} records do not fit {len(data)} bytes")
    area = data[HEADER_SIZE:end]
    if crc32_msb(area) != crc:
        raise ValueError("checksum mismatch")

    def text(field):
        if b"\0" not in field:
            raise ValueError("a name without its end")
        return field[:field.index(b"\0")].decode("latin-1")

    records = []
    for at in range(0, len(area), RECORD_SIZE):
        records.append({"name": text(area[at:at + PATH_LENGTH]),
                        "complete": area[at + PATH_LENGTH] != 0})
    keys = [sort_key(record["name"]) for record in records]
    if keys != sorted(keys) or len(set(keys)) != len(keys):
        raise ValueError("records out of order")
    (crc16,) = struct.unpack_from("<H", data, 288)
    return {"records": records, "total": total,
            "interrupted": {"name": text(data[28:288]), "length": length, "crc16": crc16},
            "size": len(data)}
