"""Rez archives ("BRGR") and their two codecs, written from the file format.

Layout (little-endian): a 24-byte header {"BRGR", group count, directory size, 12 bytes not
read}; the directory: each group {first global index, entry count, entries of 16 bytes {data
offset from the archive's start, unpacked size, flags, packed size}}, then the name table
(NUL-terminated names) to the directory's end. Flags: bits 0-18 the name's offset from the
directory's start (0: unnamed), bits 19-20 the codec (0 stored, 1 LZ, 2 run-length, 3 a codec
without a decoder). The entries' data follow the directory.

Description (a dict):
    {"prefix": N,              # bytes of other data before the archive (its offset in the file)
     "groups": [{"first": N, "entries": [ENTRY, ...]}, ...],
     "suffix": N,              # bytes after it
     "damage": {...}}          # see _damage
An ENTRY is {"name": TEXT or null, "codec": 0..3, "data": DATA, "no_data": bool}; DATA is
{"hex": "..."}, {"text": "..."}, {"pattern": N} (byte i is (i * 31 + i // 1021) mod 256, as the
C++ tests' Pattern), {"runs": N} (compressible: runs and repeats) or {"far": N} (4096 seeded
random bytes repeated: LZ copies of length 18 from 4096 back). Codec 3 entries store
their bytes as they are.
"""

import random
import struct

MAGIC = b"BRGR"
HEADER_SIZE = 24
WINDOW = 4096
MIN_MATCH = 3
MAX_MATCH = 18


def pattern(size):
    return bytes((i * 31 + i // 1021) & 0xFF for i in range(size))


def runs(size):
    """Data with runs, repeats of earlier stretches and literals, for both codecs."""
    out = bytearray()
    i = 0
    while len(out) < size:
        kind = i % 4
        if kind == 0:
            out += bytes([i & 0xFF]) * (1 + i % 200)
        elif kind == 1:
            out += bytes((i * 7 + k) & 0xFF for k in range(1 + i % 37))
        elif kind == 2 and len(out) > 10:
            start = (i * 13) % len(out)
            out += out[start:start + 1 + i % 50]
        else:
            out += b"repeat" * (1 + i % 5)
        i += 1
    return bytes(out[:size])


def data_of(description):
    if "hex" in description:
        return bytes.fromhex(description["hex"])
    if "text" in description:
        return description["text"].encode("utf-8")
    if "pattern" in description:
        return pattern(description["pattern"])
    if "runs" in description:
        return runs(description["runs"])
    if "far" in description:
        block = random.Random(7).randbytes(WINDOW)
        return (block * (description["far"] // WINDOW + 1))[:description["far"]]
    raise ValueError(f"unknown data {description!r}")


# ---- codec 2: run-length, PackBits-compatible (runs of 2-128, literals of 1-128) ----

def rle_encode(data):
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        run = 1
        while i + run < n and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        start = i
        while i < n and i - start < 128:
            if i + 1 < n and data[i + 1] == data[i]:
                break
            i += 1
        out.append(i - start - 1)
        out += data[start:i]
    return bytes(out)


def rle_decode(packed, size):
    """The format's decoder: control 0x80 or more repeats 257 - c times (0x80 gives 129)."""
    out = bytearray()
    i = 0
    while i < len(packed) and len(out) < size:
        c = packed[i]
        i += 1
        if c < 0x80:
            out += packed[i:i + c + 1]
            i += c + 1
        else:
            out += bytes([packed[i]]) * (257 - c)
            i += 1
    return bytes(out[:size])


# ---- codec 1: LZ with a 4096-byte window ----

def lz_encode(data):
    """Greedy LZ; finds overlapping copies, distance 4096 and length 18 where the data has them."""
    out = bytearray()
    items = []
    positions = {}
    i = 0
    n = len(data)
    while i < n:
        best_length = 0
        best_distance = 0
        key = data[i:i + MIN_MATCH]
        if len(key) == MIN_MATCH:
            for start in reversed(positions.get(key, [])[-32:]):
                distance = i - start
                if distance > WINDOW:
                    continue
                length = 0
                while length < MAX_MATCH and i + length < n and data[start + length] == data[i + length]:
                    length += 1
                if length > best_length:
                    best_length, best_distance = length, distance
                if best_length == MAX_MATCH:
                    break
        step = best_length if best_length >= MIN_MATCH else 1
        for k in range(i, i + step):
            positions.setdefault(data[k:k + MIN_MATCH], []).append(k)
        if best_length >= MIN_MATCH:
            items.append((False, best_distance, best_length))
        else:
            items.append((True, data[i], 1))
        i += step
    for group in range(0, len(items), 8):
        chunk = items[group:group + 8]
        flags = 0
        body = bytearray()
        for bit, item in enumerate(chunk):
            if item[0]:
                flags |= 1 << bit
                body.append(item[1])
            else:
                body += lz_token(item[1], item[2])
        out.append(flags)
        out += body
    return bytes(out)


def lz_token(distance, length):
    if not 1 <= distance <= WINDOW or not MIN_MATCH <= length <= MAX_MATCH:
        raise ValueError("token out of range")
    value = (WINDOW - distance) & 0xFFF
    return struct.pack("<H", value | (length - MIN_MATCH) << 12)


def lz_decode(packed, size):
    out = bytearray()
    i = 0
    while i < len(packed) and len(out) < size:
        flags = packed[i]
        i += 1
        for bit in range(8):
            if i >= len(packed) or len(out) >= size:
                break
            if flags >> bit & 1:
                out.append(packed[i])
                i += 1
            else:
                token = packed[i] | packed[i + 1] << 8
                i += 2
                distance = WINDOW - (token & 0xFFF)
                if distance > len(out):
                    raise ValueError("distance beyond the output")
                for _ in range((token >> 12) + MIN_MATCH):
                    out.append(out[-distance])
    return bytes(out[:size])


ENCODERS = {0: lambda d: d, 1: lz_encode, 2: rle_encode, 3: lambda d: d}


# ---- archives ----

def build(description):
    """The archive's bytes (without prefix and suffix) and the facts tests check against."""
    groups = description.get("groups", [])
    names = bytearray()
    name_offsets = {}
    entry_count = sum(len(g.get("entries", [])) for g in groups)
    directory_size_groups = sum(8 + 16 * len(g.get("entries", [])) for g in groups)
    for group in groups:
        for entry in group.get("entries", []):
            name = entry.get("name")
            if name and name not in name_offsets:
                name_offsets[name] = directory_size_groups + len(names)
                names += name.encode("latin-1") + b"\0"
    directory_size = directory_size_groups + len(names)
    data = bytearray()
    records = []
    data_start = HEADER_SIZE + directory_size
    for group in groups:
        for entry in group.get("entries", []):
            raw = data_of(entry.get("data", {"hex": ""}))
            codec = entry.get("codec", 0)
            packed = ENCODERS[codec](raw)
            offset = 0 if entry.get("no_data") else data_start + len(data)
            if not entry.get("no_data"):
                data += packed
            name = entry.get("name")
            flags = (name_offsets[name] if name else 0) | codec << 19
            records.append((offset, len(raw), flags, len(packed) if codec else entry.get("packed_size", 0)))
    directory = bytearray()
    k = 0
    for group in groups:
        entries = group.get("entries", [])
        directory += struct.pack("<II", group.get("first", 0), len(entries))
        for _ in entries:
            directory += struct.pack("<IIII", *records[k])
            k += 1
    directory += names
    header = MAGIC + struct.pack("<II", len(groups), directory_size) + b"\0" * 12
    assert entry_count == k
    return bytearray(header + directory + data), directory_size


def _damage(archive, directory_size, damage):
    """Each key makes one damaged form:
    magic: not "BRGR"; cut: the file cut to N bytes; directory_size: stored size N;
    group_count: stored count N; entry: {"index": k (k-th entry overall), "field": "offset" |
    "unpacked" | "flags" | "packed", "value": N}; group: {"index": k, "first": N, "count": N}."""
    if "magic" in damage:
        archive[0:4] = damage["magic"].encode("latin-1")
    if "group_count" in damage:
        archive[4:8] = struct.pack("<I", damage["group_count"])
    if "directory_size" in damage:
        archive[8:12] = struct.pack("<I", damage["directory_size"])
    if "entry" in damage or "group" in damage:
        at = HEADER_SIZE
        k = 0
        g = 0
        group_count = struct.unpack_from("<I", archive, 4)[0]
        while g < group_count:
            count = struct.unpack_from("<I", archive, at + 4)[0]
            if "group" in damage and damage["group"]["index"] == g:
                for key, place in (("first", 0), ("count", 4)):
                    if key in damage["group"]:
                        struct.pack_into("<I", archive, at + place, damage["group"][key])
            at += 8
            for _ in range(count):
                if "entry" in damage and damage["entry"]["index"] == k:
                    place = {"offset": 0, "unpacked": 4, "flags": 8, "packed": 12}[damage["entry"]["field"]]
                    struct.pack_into("<I", archive, at + place, damage["entry"]["value"] & 0xFFFFFFFF)
                at += 16
                k += 1
            g += 1
    if "cut" in damage:
        del archive[damage["cut"]:]
    return archive


def write(description, path):
    archive, directory_size = build(description)
    archive = _damage(archive, directory_size, description.get("damage", {}))
    prefix = bytes((i * 5 + 1) & 0xFF for i in range(description.get("prefix", 0)))
    suffix = b"\xAA" * description.get("suffix", 0)
    with open(path, "wb") as file:
        file.write(prefix + bytes(archive) + suffix)
