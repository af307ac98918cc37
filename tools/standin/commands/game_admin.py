"""Commands of a hosting server: 'move' (also leaving a room), 'gset', 'gban', 'onln',
'rank', 'gpss'; the service's "$" pushes ("$gps", "$cre", "$del"); and the decoders of the
published settings (PARAMS and the bit-packed blob), written from their formats.

Every command is told to the control as {"event": "hosting", "command", "session",
"fields", ...} with what was decoded: PARAMS as "params" (a list of signed 32-bit words),
'gban' names as "names", 'gpss' STATUS as "status" (bits), 'rank' as tab-divided fields.

Answers: 'onln' gives the user record of a persona that a session logged in with or that an
account holds (PERS as asked, N, I, A, M), else 'imst'; the others answer status 0 and no
fields, which rules can change."""

from .. import records, wire
from . import command
from .account import _enter

FLAG_LETTERS = records.FLAG_LETTERS


# ---------------------------------------------------------------- decoders

def decode_structure(text):
    """The words of a structure value of the format "l*": lower-case hexadecimal, empty for
    0, '-' and the magnitude for negatives, a comma after every number of fewer than eight
    characters (trailing commas, and so trailing zeros, dropped). Signed 32-bit results."""
    hexdigits = "0123456789abcdefABCDEF"
    words = []
    i, n = 0, len(text)
    while i < n:
        start = i
        if text[i] == "-":
            i += 1
        while i < n and i - start < 8 and text[i] in hexdigits:
            i += 1
        token = text[start:i]
        if len(token) < 8:
            if i < n and text[i] != ",":
                raise ValueError("not a structure value: %r" % text)
            i += 1  # the comma
        magnitude = token.lstrip("-")
        if token.startswith("-") and not magnitude:
            raise ValueError("a sign without digits: %r" % text)
        value = int(magnitude, 16) if magnitude else 0
        value = (-value if token.startswith("-") else value) & 0xFFFFFFFF
        words.append(value - (1 << 32) if value & 0x80000000 else value)
    return words


def decode_params(text, count=None):
    """PARAMS words; with a count, padded with 0 to it (the structure drops trailing 0s)."""
    words = decode_structure(text)
    if count is not None:
        words += [0] * (count - len(words))
    return words


def flag_bits(letters):
    """The bits of a flags value written as letters."""
    bits = 0
    for letter in letters:
        index = FLAG_LETTERS.find(letter)
        if index < 0:
            raise ValueError("not a flag letter: %r" % letter)
        bits |= 1 << index
    return bits


class _Bits:
    """Reads n bits (most significant first) of a byte string."""

    def __init__(self, data):
        self.data = data
        self.position = 0

    def left(self):
        return len(self.data) * 8 - self.position

    def read(self, n):
        if n > self.left():
            raise ValueError("blob ends inside a field")
        value = 0
        for _ in range(n):
            byte = self.data[self.position // 8]
            value = (value << 1) | ((byte >> (7 - self.position % 8)) & 1)
            self.position += 1
        return value


def _signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def range_width(minimum, maximum):
    """The smallest n of at least 1 with 2 ** n >= maximum - minimum + 1."""
    span = maximum - minimum + 1
    n = 1
    while (1 << n) < span:
        n += 1
    return n


def decode_blob(data, count):
    """The bit-packed settings: {magic, minimum, maximum, settings}, each setting an int or
    a text (bytes decoded as latin-1)."""
    bits = _Bits(bytes(data))
    magic = bits.read(32)
    minimum = _signed(bits.read(32))
    maximum = _signed(bits.read(32))
    if maximum < minimum:
        raise ValueError("maximum below minimum")
    width = range_width(minimum, maximum)
    settings = []
    for _ in range(count):
        kind = bits.read(1)
        value = minimum + bits.read(width)
        if kind == 0:
            settings.append(value)
        else:
            settings.append(bytes(bits.read(8) for _ in range(value)).decode("latin-1"))
    if bits.left() >= 8:
        raise ValueError("bytes after the last setting")
    return {"magic": magic, "minimum": minimum, "maximum": maximum, "settings": settings}


# ---------------------------------------------------------------- the service's pushes

def dollar_frame(name, fields=None):
    """A "$gps", "$cre" or "$del" frame as (command, status, payload)."""
    if name not in ("$gps", "$cre", "$del"):
        raise ValueError("not a service push: %r" % name)
    return (name, 0, wire.format_fields(fields or {}))


# ---------------------------------------------------------------- commands

def _tell(service, session, frame, **decoded):
    fields = wire.parse_fields(frame.payload)
    event = {"event": "hosting", "command": frame.command, "session": session.id, "fields": fields}
    event.update(decoded)
    service.emit(event)
    return fields


def _params(fields):
    text = fields.get("PARAMS")
    if text is None:
        return None
    try:
        return decode_params(text)
    except ValueError:
        return "invalid"


@command("move")
def move(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _tell(service, session, frame)
    if fields.get("NAME") is None and fields.get("IDENT") == "0":
        return [("move", 0, wire.format_fields({"IDENT": 0}))]
    return _enter(service, session, "move", fields)


@command("gset")
def game_settings(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    _tell(service, session, frame, params=_params(fields))
    return [("gset", 0, b"")]


@command("gban")
def game_bans(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    names = []
    for key in ("BAN", "UNBAN", "BANLIST", "UNBANLIST"):
        if key in fields:
            names = fields[key].split(",") if key.endswith("LIST") else [fields[key]]
    _tell(service, session, frame, names=names, length=len(frame.text()))
    return [("gban", 0, b"")]


def _known_persona(service, persona):
    wanted = persona.lower()
    for other in service.sessions.values():
        if (getattr(other, "persona", None) or "").lower() == wanted:
            return other.persona, other.id
    for account in service.accounts.values():
        for name in account.get("personas", []):
            if name.lower() == wanted:
                return name, 0
    return None, None


@command("onln")
def online(service, session, frame):
    fields = _tell(service, session, frame)
    asked = fields.get("PERS", "")
    name, number = _known_persona(service, asked)
    if name is None:
        return [("onln", "imst", wire.format_fields({"PERS": asked}))]
    user = {"I": 100 + number, "N": name, "A": 0x7F000001}
    payload = wire.format_fields({"PERS": asked, "M": "member"}) + records.record(records.user_fields(user))
    return [("onln", 0, payload)]


@command("rank")
def rank(service, session, frame):
    text = frame.text()
    _tell(service, session, frame, tabs=text.count("\t"), blanks_outside_quotes=_blanks_outside(text))
    return [("rank", 0, b"")]


def _blanks_outside(text):
    count, quoted = 0, False
    for c in text:
        if c == '"':
            quoted = not quoted
        elif c in " \n" and not quoted:
            count += 1
    return count


@command("gpss")
def game_status(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    try:
        status = flag_bits(fields.get("STATUS", ""))
    except ValueError:
        status = None
    _tell(service, session, frame, status=status)
    return [("gpss", 0, b"")]
