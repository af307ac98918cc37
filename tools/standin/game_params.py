"""The published settings of a lobby game, as the stand-in reads and checks them.

A hosted game's attribute text carries its match settings in PARAMS: the settings' 32-bit
values followed by the settings magic (0x114F0000 OR the game version's low 16 bits), as a
tag-field structure value of the format "l*". A second, bit-packed form of the same list may
travel base64-encoded in a text field: the magic, the minimum and the maximum (32 bits each),
then per setting a kind bit (0 a number, 1 a text) and the number's offset from the minimum
in the range's width, or the text's length in that width and its bytes. Bits run most
significant first, each byte filled from its top bit down.

Written from those formats, not from the server's code.

Run as a program (python3 -m standin.game_params), it answers one request a line on its
standard input, so that a test of the server can compare both sides:
  params COUNT VALUE                -> the COUNT values (-1 for a missing word) and the
                                       word after them ("none" when absent), decimal
  blob MAGIC KINDS HEX              -> the settings of a bit-packed blob, or "refused REASON"
  field MAGIC KINDS FIELD           -> the same from a field's value text (escapes, base64)
  encode-blob MAGIC ITEM...         -> the blob of the items, in hexadecimal
KINDS is one letter per setting: "i" a number, "t" a text. MAGIC is hexadecimal. An item is
"i:DECIMAL" or "t:HEX"; a decoded text is written as "t:HEX".
"""

import base64
import binascii
import re
import sys

if __package__:
    from . import records
else:  # run as a file
    import records  # type: ignore

SETTINGS_MAGIC_BASE = 0x114F0000
PLAIN_MAX_SETTINGS = 30
BLOB_MAX_BYTES = 1024
_HEX_DIGITS = "0123456789abcdefABCDEF"


def settings_magic(game_version):
    return SETTINGS_MAGIC_BASE | (game_version & 0xFFFF)


def _signed32(number):
    number &= 0xFFFFFFFF
    return number - (1 << 32) if number & 0x80000000 else number


# ---------------------------------------------------------------- PARAMS


def params_text(values, magic):
    """The PARAMS value of the settings' values and the magic."""
    if len(values) > PLAIN_MAX_SETTINGS:
        raise ValueError("PARAMS holds at most %d settings" % PLAIN_MAX_SETTINGS)
    return records.structure_value(list(values) + [magic])


def params_words(value, limit=PLAIN_MAX_SETTINGS + 1):
    """The 32-bit words of a structure value of the format "l*": each an optional '-' and up
    to 8 hexadecimal digits (none is 0), a comma after fewer than 8; the value ends at its
    first blank or control character."""
    words = []
    i = 0
    while len(words) < limit and i < len(value) and ord(value[i]) > 0x20:
        negative = value[i] == "-"
        if negative:
            i += 1
        number = 0
        digits = 0
        while digits < 8 and i < len(value) and value[i] in _HEX_DIGITS:
            number = number * 16 + int(value[i], 16)
            digits += 1
            i += 1
        if digits < 8 and i < len(value) and value[i] == ",":
            i += 1
        words.append(_signed32(-number if negative else number))
    return words


def decode_params(value, count):
    """(the values of `count` settings, a missing word as -1; the word after them, or None)."""
    words = params_words(value or "")
    values = [words[i] if i < len(words) else -1 for i in range(count)]
    return values, (words[count] if count < len(words) else None)


def check_params(value, count, magic):
    """The `count` values of a PARAMS value that holds exactly those and the magic; raises
    ValueError otherwise."""
    words = params_words(value or "")
    if len(words) != count + 1:
        raise ValueError("PARAMS %r holds %d words, not %d" % (value, len(words), count + 1))
    if words[count] & 0xFFFFFFFF != magic:
        raise ValueError("PARAMS %r ends in %08x, not the magic %08x"
                         % (value, words[count] & 0xFFFFFFFF, magic))
    return words[:count]


# ---------------------------------------------------------------- the bit-packed form


class _BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, width):
        for bit in range(width - 1, -1, -1):
            self.bits.append((value >> bit) & 1)

    def data(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, bit in enumerate(self.bits):
            if bit:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)


class _BitReader:
    def __init__(self, data):
        self.data = bytes(data)
        self.position = 0

    def remaining(self):
        return len(self.data) * 8 - self.position

    def read(self, width):
        if width > self.remaining():
            raise ValueError("the blob ends inside a field")
        value = 0
        for _ in range(width):
            byte = self.data[self.position // 8]
            value = (value << 1) | ((byte >> (7 - self.position % 8)) & 1)
            self.position += 1
        return value


def blob_width(minimum, maximum):
    """The smallest width of at least 1 bit for maximum - minimum + 1 values."""
    width = 1
    while (1 << width) < maximum - minimum + 1:
        width += 1
    return width


def _is_text(item):
    return isinstance(item, (str, bytes, bytearray))


def _text_bytes(item):
    return item.encode("latin-1") if isinstance(item, str) else bytes(item)


def encode_blob(settings, magic):
    """The blob of a list of settings: each a number (int) or a text (str or bytes)."""
    quantized = [len(_text_bytes(s)) if _is_text(s) else s for s in settings]
    minimum = min(quantized, default=0)
    maximum = max(quantized, default=0)
    width = blob_width(minimum, maximum)
    out = _BitWriter()
    out.write(magic, 32)
    out.write(minimum & 0xFFFFFFFF, 32)
    out.write(maximum & 0xFFFFFFFF, 32)
    for setting, q in zip(settings, quantized):
        out.write(1 if _is_text(setting) else 0, 1)
        out.write(q - minimum, width)
        if _is_text(setting):
            for byte in _text_bytes(setting):
                out.write(byte, 8)
    data = out.data()
    if len(data) > BLOB_MAX_BYTES:
        raise ValueError("a blob holds at most %d bytes" % BLOB_MAX_BYTES)
    return data


def decode_blob(data, kinds, magic):
    """The settings of a blob: a number (int) for each "i" of `kinds`, a text (bytes) for
    each "t". Raises ValueError for another magic, a maximum below the minimum, a kind bit
    unlike the expected kind, or a blob that ends early."""
    reader = _BitReader(data)
    found = reader.read(32) if reader.remaining() >= 32 else None
    if found != magic:
        raise ValueError("the blob's magic is not %08x" % magic)
    minimum = _signed32(reader.read(32))
    maximum = _signed32(reader.read(32))
    if maximum < minimum:
        raise ValueError("the blob's maximum is below its minimum")
    width = blob_width(minimum, maximum)
    settings = []
    for index, kind in enumerate(kinds):
        text = reader.read(1) == 1
        if text != (kind == "t"):
            raise ValueError("setting %d has the wrong kind bit" % index)
        quantized = minimum + reader.read(width)
        if not text:
            settings.append(quantized)
            continue
        if quantized < 0 or quantized * 8 > reader.remaining():
            raise ValueError("setting %d's text is longer than the blob" % index)
        settings.append(bytes(reader.read(8) for _ in range(quantized)))
    return settings


def _field_text(value):
    """A text field's value as a reader decodes it: quotes removed, %xx and %% decoded."""
    if value.startswith('"'):
        value = value[1:value.index('"', 1)] if '"' in value[1:] else value[1:]
    else:
        value = re.split(r"[\x00-\x20]", value, maxsplit=1)[0]
    value = re.sub(r"%([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), value)
    return value.replace("%%", "%")


def blob_field(settings, magic):
    """The base64 text of a list's blob (the value before tag-field escapes)."""
    return base64.b64encode(encode_blob(settings, magic)).decode("ascii")


def decode_blob_field(value, kinds, magic):
    """The settings of a field value that holds a blob in base64."""
    try:
        data = base64.b64decode(_field_text(value), validate=True)
    except binascii.Error as error:
        raise ValueError("not base64: %s" % error) from error
    return decode_blob(data, kinds, magic)


# ---------------------------------------------------------------- the program


def _format_settings(settings):
    return " ".join("t:" + s.hex() if isinstance(s, bytes) else str(s) for s in settings)


def answer(line):
    words = line.split(" ")
    request = words[0]
    try:
        if request == "params":
            count = int(words[1])
            values, after = decode_params(" ".join(words[2:]), count)
            return " ".join(str(v) for v in values + ["none" if after is None else after])
        if request == "blob":
            data = bytes.fromhex(words[3] if len(words) > 3 else "")
            return _format_settings(decode_blob(data, words[2], int(words[1], 16)))
        if request == "field":
            return _format_settings(decode_blob_field(words[3], words[2], int(words[1], 16)))
        if request == "encode-blob":
            items = [bytes.fromhex(w[2:]) if w.startswith("t:") else int(w[2:])
                     for w in words[2:] if w]
            return encode_blob(items, int(words[1], 16)).hex()
    except ValueError as error:
        return "refused " + str(error)
    return "unknown request"


def main():
    for line in sys.stdin:
        sys.stdout.write(answer(line.rstrip("\n")) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
