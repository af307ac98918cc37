"""CRC-32 of names and a preimage finder for names known only by their hash.

The game carries names as the standard CRC-32 (reflected polynomial 0xEDB88320, initial value
and final complement all ones). Element and attribute names of its XML files are hashed after
folding a-z to A-Z. This module computes both forms itself, so that tests can hold it against
zlib.crc32 as an independent oracle.
"""

_POLYNOMIAL = 0xEDB88320


def _make_table():
    table = []
    for byte in range(256):
        value = byte
        for _ in range(8):
            value = (value >> 1) ^ _POLYNOMIAL if value & 1 else value >> 1
        table.append(value)
    return table


_TABLE = _make_table()


def crc32(data, previous=0):
    """Standard CRC-32 of bytes (or of a text's UTF-8 bytes), continued from previous."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    value = previous ^ 0xFFFFFFFF
    for byte in data:
        value = (value >> 8) ^ _TABLE[(value ^ byte) & 0xFF]
    return value ^ 0xFFFFFFFF


def upper_ascii(text):
    """Folds a-z to A-Z and leaves every other character alone (as the game does)."""
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in text)


def name_hash(text):
    """The hash of an element or attribute name: CRC-32 after folding a-z to A-Z."""
    return crc32(upper_ascii(text))


# Each free character is 0x41 with bits 1, 2 and 3 chosen freely: A C E G I K M O. Flipping one
# of those bits keeps the character an upper-case letter, so the free bits form a vector space
# over GF(2) on which the CRC of a fixed-length message is affine.
_FREE_BITS = (1, 2, 3)
_BASE_CHARACTER = 0x41


def preimage(target, prefix="X", free_characters=16):
    """A printable upper-case name, beginning with prefix, whose name_hash is target.

    The prefix is upper-cased. The result is deterministic for a given target and prefix.
    """
    target &= 0xFFFFFFFF
    prefix = upper_ascii(prefix)
    while True:
        found = _solve(target, prefix.encode("ascii"), free_characters)
        if found is not None:
            return found
        free_characters += 8


def _solve(target, prefix, free_characters):
    base = bytearray(prefix + bytes([_BASE_CHARACTER]) * free_characters)
    base_crc = crc32(base)
    # One column per free bit: the change of the CRC when that bit alone is flipped.
    columns = []
    for position in range(len(prefix), len(base)):
        for bit in _FREE_BITS:
            flipped = bytearray(base)
            flipped[position] ^= 1 << bit
            columns.append(((position, bit), crc32(flipped) ^ base_crc))
    wanted = target ^ base_crc

    # Gaussian elimination over GF(2); each pivot row remembers which columns it combines.
    pivots = {}
    for index, (_, vector) in enumerate(columns):
        combination = 1 << index
        for bit in range(31, -1, -1):
            if not (vector >> bit) & 1:
                continue
            if bit in pivots:
                vector ^= pivots[bit][0]
                combination ^= pivots[bit][1]
            else:
                pivots[bit] = (vector, combination)
                break
    combination = 0
    for bit in range(31, -1, -1):
        if (wanted >> bit) & 1:
            if bit not in pivots:
                return None
            wanted ^= pivots[bit][0]
            combination ^= pivots[bit][1]

    result = bytearray(base)
    for index, ((position, bit), _) in enumerate(columns):
        if (combination >> index) & 1:
            result[position] ^= 1 << bit
    text = result.decode("ascii")
    assert name_hash(text) == target
    return text


def key(value):
    """The 32-bit key of a KEY: a text (its CRC-32), "#1a2b3c4d" or an int."""
    if isinstance(value, int):
        return value & 0xFFFFFFFF
    if isinstance(value, str) and value.startswith("#"):
        return int(value[1:], 16) & 0xFFFFFFFF
    if isinstance(value, str):
        return crc32(value)
    raise TypeError(f"cannot make a key of {value!r}")
