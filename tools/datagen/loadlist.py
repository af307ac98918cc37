"""The queue loader's load lists and data files, written from the formats with this package's
own codec (queue.py), independent of the server's code.

Load list (little-endian): b"LQE\\0", a zero word, the number of strings (five per file), the
size of the packed string block (a multiple of 4), then the NUL-terminated strings packed with
the queue codec: name, size (decimal, -1 for a file missing when recorded), stream flag ("0" or
"1"), bytes read (decimal), block map (hex digits, each four 16 KB blocks, lowest bit first; an
empty map is every block). The list lies within the first 32768 bytes.

Data file: the list, then one piece per marked block of each file of size above 0, in list
order: flag (1 packed, 0 stored), unpacked size, stored size (rounded up to 4), a spare word, the
bytes. A block is packed when that comes below nine tenths of its size.
"""

import os
import re
import struct

from . import queue

BLOCK = 16384
LIST_LIMIT = 32768
STRINGS_LIMIT = 65536
MAGIC = b"LQE\0"


def round4(value):
    return (value + 3) & ~3


def parse_list_text(text):
    """The five strings of each file of a recorded "loadList" source text."""
    body = text[text.index("loadList[]"):]
    files = []
    for line in body.splitlines():
        line = line.strip()
        if not line.startswith('"'):
            continue
        quoted = re.findall(r'"((?:[^"\\]|\\.)*)"', line.split("//")[0])
        if len(quoted) != 5:
            raise ValueError(f"a list line without five strings: {line!r}")
        files.append(tuple(re.sub(r"\\(.)", r"\1", q) for q in quoted))
    return files


def marked_blocks(size, block_map):
    """The block numbers a file's map marks: the map's blocks, at most the file's."""
    blocks = (size + BLOCK - 1) // BLOCK if size > 0 else 0
    if block_map == "":
        return list(range(blocks))
    bits = []
    for digit in block_map:
        value = int(digit, 16)
        bits += [(value >> b) & 1 for b in range(4)]
    return [b for b in range(min(blocks, len(bits))) if bits[b]]


def build_list(files, count_word=None, packed_strings=None):
    """The load list of files (five strings each). count_word and packed_strings replace what
    the format asks, to make broken lists."""
    strings = b"".join(s.encode("latin-1") + b"\0" for f in files for s in f)
    if len(strings) > STRINGS_LIMIT:
        raise ValueError("strings beyond 64 KB")
    packed = queue.pack(strings) if packed_strings is None else packed_strings
    packed += bytes(round4(len(packed)) - len(packed))
    count = 5 * len(files) if count_word is None else count_word
    out = MAGIC + struct.pack("<III", 0, count, len(packed)) + packed
    if len(out) > LIST_LIMIT and packed_strings is None:
        raise ValueError("a list beyond 32768 bytes")
    return out


def piece(data, pack=True):
    """One block's piece; pack=False stores it, pack=True packs it when that pays."""
    packed = queue.pack(data) if pack else None
    flag = 1 if packed is not None and len(packed) < len(data) * 9 // 10 else 0
    body = packed if flag else data
    return struct.pack("<IIII", flag, len(data), round4(len(body)), 0) + body + bytes(round4(len(body)) - len(body))


def build_data_file(files, contents, pack=True):
    """A data file of the files (five strings each); contents maps each name to its bytes."""
    out = bytearray(build_list(files))
    for name, size, _stream, _read, block_map in files:
        size = int(size)
        if size <= 0:
            continue
        data = contents[name]
        for b in marked_blocks(size, block_map):
            out += piece(data[b * BLOCK:min(size, (b + 1) * BLOCK)], pack)
    return bytes(out)


def read_list(data):
    """(files, bytes the list takes); ValueError for a refused list."""
    if data[:4] != MAGIC:
        raise ValueError("no load list magic")
    zero, count, packed = struct.unpack_from("<III", data, 4)
    if count % 5 or packed % 4 or 16 + packed > min(len(data), LIST_LIMIT):
        raise ValueError("a bad list header")
    strings = queue.unpack(data[16:16 + packed]).split(b"\0")
    if len(strings) <= count and count:
        raise ValueError("fewer strings than the count")
    strings = [s.decode("latin-1") for s in strings[:count]]
    return [tuple(strings[i:i + 5]) for i in range(0, count, 5)], 16 + packed


def read_data_file(data):
    """(files, pieces): every piece as (name, block, flag, bytes unpacked), all checked."""
    files, at = read_list(data)
    pieces = []
    for name, size, _stream, _read, block_map in files:
        size = int(size)
        if size <= 0:
            continue
        for b in marked_blocks(size, block_map):
            expected = min(BLOCK, size - b * BLOCK)
            flag, unpacked, stored, _spare = struct.unpack_from("<IIII", data, at)
            if flag not in (0, 1) or unpacked != expected:
                raise ValueError(f"{name} block {b}: flag {flag}, {unpacked} bytes for {expected}")
            body = data[at + 16:at + 16 + stored]
            if len(body) != stored:
                raise ValueError(f"{name} block {b}: cut short")
            if flag == 0:
                if stored != round4(expected):
                    raise ValueError(f"{name} block {b}: stored size {stored}")
                block = body[:expected]
            else:
                if stored % 4 or stored > round4(expected * 9 // 10 - 1):
                    raise ValueError(f"{name} block {b}: packed size {stored}")
                block = queue.unpack(body)
            if len(block) != expected:
                raise ValueError(f"{name} block {b}: unpacks to {len(block)}")
            pieces.append((name, b, flag, block))
            at += 16 + stored
    if at != len(data):
        raise ValueError(f"{len(data) - at} bytes after the last piece")
    return files, pieces


def find(folder, name):
    """The path of a data-file name under folder: '\\' read as '/', each part found regardless
    of case, as the server finds it."""
    path = folder
    for part in name.replace("\\", "/").strip("/").split("/"):
        if part in ("", ".", ".."):
            raise ValueError(f"{name!r} leaves the folder")
        entries = {e.lower(): e for e in os.listdir(path)}
        path = os.path.join(path, entries.get(part.lower(), part))
    return path


def check_data_file(data, folder):
    """Checks every piece against the files under folder; returns the number of pieces."""
    files, pieces = read_data_file(data)
    for name, b, _flag, block in pieces:
        with open(find(folder, name), "rb") as source:
            source.seek(b * BLOCK)
            if source.read(len(block)) != block:
                raise ValueError(f"{name} block {b} differs from the file")
    return len(pieces)
