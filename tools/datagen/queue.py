"""The queue loader's codec, written from the format, independent of the server's code.

Header: 0x10 0xFB and a 3-byte big-endian unpacked size (0x90 0xFB and 4 bytes above
0xFFFFFF); bit 0 of byte 0 set means a skipped field of the same width follows byte 1.
Codes (b0..b3; literals follow the code and come first, then a copy from the output, one byte
at a time):
    0x00-0x7F  2 bytes  lit b0&3, copy ((b0>>2)&7)+3, distance ((b0&0x60)<<3)+b1+1
    0x80-0xBF  3 bytes  lit b1>>6, copy (b0&0x3F)+4, distance ((b1&0x3F)<<8)+b2+1
    0xC0-0xDF  4 bytes  lit b0&3, copy ((b0&0x0C)<<6)+b3+5,
                        distance ((b0&0x10)<<12)+(b1<<8)+b2+1
    0xE0-0xFB  1 byte   ((b0&0x1F)+1)*4 literals
    0xFC-0xFF  1 byte   b0&3 literals, then the end
"""


def header(size):
    if size > 0xFFFFFF:
        return b"\x90\xFB" + size.to_bytes(4, "big")
    return b"\x10\xFB" + size.to_bytes(3, "big")


def unpack(packed):
    """The unpacked bytes; ValueError for a broken stream."""
    if len(packed) < 2 or packed[1] != 0xFB or packed[0] & 0xFE not in (0x10, 0x90):
        raise ValueError("not a packed stream")
    width = 3 if packed[0] & 0xFE == 0x10 else 4
    at = 2 + (width if packed[0] & 1 else 0)
    size = int.from_bytes(packed[at:at + width], "big")
    at += width
    out = bytearray()
    while at < len(packed):
        b0 = packed[at]
        copy = distance = 0
        if b0 < 0x80:
            b1 = packed[at + 1]
            lit, copy, distance = b0 & 3, ((b0 >> 2) & 7) + 3, ((b0 & 0x60) << 3) + b1 + 1
            at += 2
        elif b0 < 0xC0:
            b1, b2 = packed[at + 1], packed[at + 2]
            lit, copy, distance = b1 >> 6, (b0 & 0x3F) + 4, ((b1 & 0x3F) << 8) + b2 + 1
            at += 3
        elif b0 < 0xE0:
            b1, b2, b3 = packed[at + 1], packed[at + 2], packed[at + 3]
            lit = b0 & 3
            copy = ((b0 & 0x0C) << 6) + b3 + 5
            distance = ((b0 & 0x10) << 12) + (b1 << 8) + b2 + 1
            at += 4
        elif b0 <= 0xFB:
            lit = ((b0 & 0x1F) + 1) * 4
            at += 1
        else:
            lit = b0 & 3
            at += 1
        if at + lit > len(packed):
            raise ValueError("literals past the input")
        out += packed[at:at + lit]
        at += lit
        if b0 >= 0xFC:
            if len(out) != size:
                raise ValueError("a total other than the header's")
            return bytes(out)
        if distance > len(out):
            raise ValueError("a copy from before the output")
        for _ in range(copy):
            out.append(out[-distance])
    raise ValueError("no end code")


def pack(data):
    """A valid stream of the data: greedy matches found through a dict of 4-byte keys, the
    last place each was seen (a different search from the server's hash chains)."""
    out = bytearray(header(len(data)))
    seen = {}
    start = i = 0

    def flush(to):
        nonlocal start
        while to - start > 3:
            run = min(112, (to - start) & ~3)
            out.append(0xE0 + run // 4 - 1)
            out.extend(data[start:start + run])
            start += run

    while i < len(data):
        key = data[i:i + 4]
        candidate = seen.get(key) if len(key) == 4 else None
        seen[key] = i
        if candidate is None or i - candidate > 131072:
            i += 1
            continue
        length = 0
        while i + length < len(data) and length < 1028 and data[candidate + length] == data[i + length]:
            length += 1
        distance = i - candidate
        if length < 5 and distance > 16384:
            i += 1
            continue
        flush(i)
        lit = i - start
        back = distance - 1
        if length <= 10 and distance <= 1024:
            out += bytes([((back >> 3) & 0x60) | ((length - 3) << 2) | lit, back & 0xFF])
        elif length <= 67 and distance <= 16384:
            out += bytes([0x80 | (length - 4), lit << 6 | back >> 8, back & 0xFF])
        else:
            out += bytes([0xC0 | ((back >> 16) & 1) << 4 | ((length - 5) >> 8) << 2 | lit,
                          (back >> 8) & 0xFF, back & 0xFF, (length - 5) & 0xFF])
        out += data[start:i]
        for j in range(i + 1, min(i + length, len(data) - 3)):
            seen[data[j:j + 4]] = j
        i += length
        start = i
    flush(len(data))
    out.append(0xFC | (len(data) - start))
    out += data[start:]
    return bytes(out)
