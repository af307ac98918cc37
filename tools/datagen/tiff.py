"""Single-strip 8-bit grey TIFF files, so that libtiff's tiffcp can pack and unpack bytes with
PackBits, an independent implementation of the run-length codec's format.

The image is one row (PackBits packs row by row) of len(data) pixels.
"""

import struct

NONE = 1
PACKBITS = 32773


def write(data, path, compression=NONE, strip=None):
    """strip: the stored strip bytes (already packed); default data itself."""
    stored = data if strip is None else strip
    entries = [
        (256, 4, 1, len(data)),   # width
        (257, 4, 1, 1),           # height
        (258, 3, 1, 8),           # bits per sample
        (259, 3, 1, compression),
        (262, 3, 1, 1),           # black is zero
        (273, 4, 1, 0),           # strip offset, patched below
        (277, 3, 1, 1),           # samples per pixel
        (278, 4, 1, 1),           # rows per strip
        (279, 4, 1, len(stored)),
    ]
    ifd_offset = 8
    strip_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = strip_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += stored
    with open(path, "wb") as file:
        file.write(out)


def read_strip(path):
    """The stored bytes of a single-strip TIFF file, and its compression."""
    with open(path, "rb") as file:
        data = file.read()
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack_from(order + "I", data, 4)[0]
    count = struct.unpack_from(order + "H", data, ifd)[0]
    tags = {}
    for k in range(count):
        tag, kind, n, raw = struct.unpack_from(order + "HHI4s", data, ifd + 2 + 12 * k)
        if n != 1:
            # Several strips would be an offset to an array; these files hold one.
            raise ValueError(f"tag {tag} has {n} values")
        tags[tag] = struct.unpack(order + ("H" if kind == 3 else "I"), raw[:2] if kind == 3 else raw)[0]
    offset, size = tags[273], tags[279]
    return data[offset:offset + size], tags.get(259, NONE)
