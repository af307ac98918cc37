"""A test encoder of the queue codec: streams made of chosen codes, each code checked against
its kind's bounds, and streams broken on purpose. What a stream unpacks to is worked out here
too, so that a test knows the answer without a decoder.

    s = Stream()
    s.literals(b"abcd")          # 0xE0-0xFB: 4 to 112 literals, a multiple of 4
    s.short(1, 3, 1, b"x")       # 0x00-0x7F: literals 0-3, copy 3-10, distance 1-1024
    s.medium(0, 67, 16384)       # 0x80-0xBF: literals 0-3, copy 4-67, distance 1-16384
    s.long(0, 1028, 131072)      # 0xC0-0xDF: literals 0-3, copy 5-1028, distance 1-131072
    s.end(b"yz")                 # 0xFC-0xFF: 0-3 literals, the end
    s.bytes(), s.expected
"""

from . import queue


class Stream:
    def __init__(self):
        self.codes = bytearray()
        self.expected = bytearray()

    def _copy(self, riding, length, distance):
        if len(riding) > 3:
            raise ValueError("at most 3 literals ride on a copy")
        self.codes += riding
        self.expected += riding
        if distance > len(self.expected):
            raise ValueError("a copy from before the output")
        for _ in range(length):
            self.expected.append(self.expected[-distance])

    def literals(self, data):
        if not 4 <= len(data) <= 112 or len(data) % 4:
            raise ValueError("a literal run of 4 to 112 bytes, a multiple of 4")
        self.codes.append(0xE0 + len(data) // 4 - 1)
        self.codes += data
        self.expected += data
        return self

    def short(self, literals, length, distance, riding=None):
        riding = bytes(literals) if riding is None else riding
        if len(riding) != literals or not 3 <= length <= 10 or not 1 <= distance <= 1024:
            raise ValueError("a 2-byte code: literals 0-3, copy 3-10, distance 1-1024")
        back = distance - 1
        self.codes += bytes([((back >> 3) & 0x60) | ((length - 3) << 2) | literals, back & 0xFF])
        self._copy(riding, length, distance)
        return self

    def medium(self, literals, length, distance, riding=None):
        riding = bytes(literals) if riding is None else riding
        if len(riding) != literals or not 4 <= length <= 67 or not 1 <= distance <= 16384:
            raise ValueError("a 3-byte code: literals 0-3, copy 4-67, distance 1-16384")
        back = distance - 1
        self.codes += bytes([0x80 | (length - 4), literals << 6 | back >> 8, back & 0xFF])
        self._copy(riding, length, distance)
        return self

    def long(self, literals, length, distance, riding=None):
        riding = bytes(literals) if riding is None else riding
        if len(riding) != literals or not 5 <= length <= 1028 or not 1 <= distance <= 131072:
            raise ValueError("a 4-byte code: literals 0-3, copy 5-1028, distance 1-131072")
        back, extra = distance - 1, length - 5
        self.codes += bytes([0xC0 | ((back >> 16) & 1) << 4 | (extra >> 8) << 2 | literals,
                             (back >> 8) & 0xFF, back & 0xFF, extra & 0xFF])
        self._copy(riding, length, distance)
        return self

    def end(self, riding=b""):
        if len(riding) > 3:
            raise ValueError("the end code carries 0 to 3 literals")
        self.codes.append(0xFC | len(riding))
        self.codes += riding
        self.expected += riding
        return self

    def bytes(self, size=None):
        """The stream with its header; size replaces the true unpacked size."""
        return queue.header(len(self.expected) if size is None else size) + bytes(self.codes)


def filler(count, seed=1):
    """count bytes without repeats that a packer would find, as literal runs."""
    s = Stream()
    data = bytes((i * 37 + i // 256 * 11 + seed) & 0xFF for i in range(count))
    for at in range(0, count - count % 4, 112):
        s.literals(data[at:min(at + 112, count - count % 4)])
    return s, data[count - count % 4:]


def bounds_streams():
    """(name, stream, expected) for each code kind at its smallest and largest copy and
    distance, and each literal count."""
    cases = []
    for lit in range(4):
        s = Stream().literals(b"wxyz")
        cases.append((f"short literals {lit}", s.short(lit, 3, 1, b"abc"[:lit]).end()))
    cases.append(("short longest, nearest", Stream().literals(b"abcd").short(0, 10, 1).end()))
    s, _ = filler(1024)
    cases.append(("short farthest", s.short(3, 10, 1024, b"123").end(b"!")))
    cases.append(("medium shortest", Stream().literals(b"abcd").medium(1, 4, 2, b"e").end()))
    s, _ = filler(16384)
    cases.append(("medium longest, farthest", s.medium(2, 67, 16384, b"pq").end()))
    cases.append(("long shortest, nearest", Stream().literals(b"abcd").long(0, 5, 1).end()))
    s, _ = filler(131072)
    cases.append(("long longest, farthest", s.long(3, 1028, 131072, b"xyz").end(b"ab")))
    cases.append(("literals 112", Stream().literals(bytes(range(112))).end(b"\x01\x02\x03")))
    cases.append(("end only", Stream().end()))
    return [(name, s.bytes(), bytes(s.expected)) for name, s in cases]


def broken_streams():
    """(name, stream): streams that a decoder must refuse."""
    good = Stream().literals(b"abcd").short(0, 3, 4).end(b"z")
    whole = good.bytes()
    return [
        ("second byte not 0xFB", b"\x10\xFA" + whole[2:]),
        ("unknown header", b"\x12\xFB" + whole[2:]),
        ("header cut short", whole[:4]),
        ("no end code", whole[:-2]),
        ("end code's literals missing", whole[:-1]),
        ("literal run cut short", queue.header(8) + b"\xE1abcd"),
        ("copy before the output", queue.header(7) + b"\xE0abcd\x0C\x04\xFC"),
        ("code cut short", queue.header(4) + b"\xE0abcd\xC0\x00"),
        ("total above the header's", good.bytes(len(good.expected) - 1)),
        ("total below the header's", good.bytes(len(good.expected) + 1)),
    ]
