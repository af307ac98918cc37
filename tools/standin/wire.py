"""The lobby wire as the online service sees it: frame headers, tag-field texts, RC4, the
frame crypt (the service's mirror of the client), session tickets and the password cipher.

Standard library only; written from the formats, not from the server's code."""

import hashlib
import struct

HEADER_SIZE = 12
TAG_SIZE = 8
MIN_FRAME = 12
MAX_FRAME = 32768
KEY_PAIR_SIZE = 32
TICKET_SIZE = 52
TICKET_VECTOR_SIZE = 16
TICKET_LIFETIME = 3600
CRYPT_NAME = "RC4+MD5-V2"

# Synthetic frames the transport makes itself; never on the wire.
SYNTHETIC_COMMAND = 0xFFFFFFFF
STATUS_CONNECTED = 0xFFFFFFFF
STATUS_LOST = 0xFEFEFEFE


def code(text):
    """A four-character code as its 32-bit number, first character most significant."""
    if isinstance(text, int):
        return text & 0xFFFFFFFF
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if len(raw) != 4:
        raise ValueError("a code has four characters: %r" % (text,))
    return struct.unpack(">I", raw)[0]


def code_text(number):
    return struct.pack(">I", number & 0xFFFFFFFF).decode("latin-1")


def pack_header(command, status, length):
    return struct.pack(">III", code(command), code(status), length & 0xFFFFFFFF)


def unpack_header(data):
    return struct.unpack(">III", bytes(data[:HEADER_SIZE]))


# --- tag fields ------------------------------------------------------------------------------

_STRING_ESCAPE = set(range(0, 32)) | {ord('"'), ord('%'), ord('='), 127}


def escape_value(text):
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    out = "".join("%%%02x" % b if b in _STRING_ESCAPE else chr(b) for b in raw)
    if " " in out or "," in out:
        out = '"' + out + '"'
    return out


def _unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("latin-1")
    while i < len(raw):
        if raw[i] == ord('%') and i + 1 < len(raw) and raw[i + 1] == ord('%'):
            out.append(ord('%'))
            i += 2
        elif raw[i] == ord('%') and i + 2 < len(raw) and _is_hex(raw[i + 1:i + 3]):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode("latin-1")


def _is_hex(pair):
    return len(pair) == 2 and all(chr(c) in "0123456789abcdefABCDEF" for c in pair)


def parse_fields(payload):
    """KEY=value fields of a record (keys upper-cased; values unquoted and unescaped)."""
    if isinstance(payload, (bytes, bytearray)):
        payload = bytes(payload).split(b"\0", 1)[0].decode("latin-1")
    fields = {}
    i = 0
    n = len(payload)
    while i < n:
        while i < n and ord(payload[i]) <= 32:
            i += 1
        start = i
        while i < n and payload[i] != "=" and ord(payload[i]) > 32:
            i += 1
        if i >= n or payload[i] != "=":
            continue
        key = payload[start:i].upper()
        i += 1
        if i < n and payload[i] == '"':
            end = payload.find('"', i + 1)
            end = n if end < 0 else end
            value = payload[i + 1:end]
            i = end + 1
        else:
            start = i
            while i < n and ord(payload[i]) > 32:
                i += 1
            value = payload[start:i]
        if key and key not in fields:
            fields[key] = _unescape(value)
    return fields


def format_fields(fields):
    """A record with one field per line, as the newline divider writes them."""
    out = []
    for key, value in fields.items():
        if isinstance(value, (bytes, bytearray)):
            text = "$" + bytes(value).hex()
        elif isinstance(value, bool):
            text = "1" if value else "0"
        elif isinstance(value, int):
            text = str(value)
        else:
            text = escape_value(value)
        out.append("%s=%s\n" % (key, text))
    return "".join(out)


def binary_value(text):
    """Bytes of a `$` hexadecimal value, or None."""
    if not text or text[0] != "$":
        return None
    try:
        return bytes.fromhex(text[1:])
    except ValueError:
        return None


# --- RC4 and MD5 ------------------------------------------------------------------------------

class Rc4:
    """RC4 as published; one key-schedule pass."""

    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s = s
        self.i = 0
        self.j = 0

    def apply(self, data):
        s = self.s
        i, j = self.i, self.j
        out = bytearray(data)
        for n in range(len(out)):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[n] ^= s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


def md5(data):
    return hashlib.md5(bytes(data)).digest()


def frame_tag(clear):
    return md5(clear)[:TAG_SIZE]


class MirrorCrypt:
    """The service's side of the frame crypt: it receives with the client's send key
    (bytes 0..15) and sends with the client's receive key (16..31)."""

    def __init__(self, key_pair):
        self.receive = Rc4(key_pair[:16])
        self.send = Rc4(key_pair[16:32])

    def seal(self, frame_clear_without_tag):
        return self.send.apply(bytes(frame_clear_without_tag) + frame_tag(frame_clear_without_tag))

    def open_header(self, header):
        return self.receive.apply(header)

    def open_rest(self, header_clear, rest):
        """Decrypts the rest; returns the clear frame without its tag, or None for a bad tag."""
        clear = header_clear + self.receive.apply(rest)
        if len(clear) < HEADER_SIZE + TAG_SIZE or frame_tag(clear[:-TAG_SIZE]) != clear[-TAG_SIZE:]:
            return None
        return clear[:-TAG_SIZE]


class ClientCrypt(MirrorCrypt):
    """The client's side, for tests that stand where the server stands."""

    def __init__(self, key_pair):
        self.send = Rc4(key_pair[:16])
        self.receive = Rc4(key_pair[16:32])


def build_frame(command, status, payload=b"", crypt=None, length=None):
    """One frame on the wire. `length` overrides the header's length field (faults)."""
    payload = payload.encode("latin-1") if isinstance(payload, str) else bytes(payload)
    wire = HEADER_SIZE + len(payload) + (TAG_SIZE if crypt else 0)
    clear = pack_header(command, status, wire if length is None else length) + payload
    return crypt.seal(clear) if crypt else clear


# --- tickets ----------------------------------------------------------------------------------

def _seal_key(secret, vector):
    return bytes(secret) + bytes(vector) + bytes(secret)


def issue_ticket(secret, name, issue_time):
    """(key pair, ticket): keys from the name, time least significant byte first."""
    key_pair = md5(("send-%s-send" % name).encode()) + md5(("recv-%s-recv" % name).encode())
    vector = md5(("iv-%s-iv" % name).encode())
    sealed = Rc4(_seal_key(secret, vector)).apply(key_pair + struct.pack("<I", issue_time & 0xFFFFFFFF))
    return key_pair, vector + sealed


def open_ticket(secret, ticket, now):
    """The key pair of a ticket that is not from the future and at most an hour old, else None."""
    if len(ticket) != TICKET_SIZE:
        return None
    vector, sealed = bytes(ticket[:16]), bytes(ticket[16:])
    clear = Rc4(_seal_key(secret, vector)).apply(sealed)
    issued = struct.unpack("<I", clear[32:36])[0]
    if issued > now or now - issued > TICKET_LIFETIME:
        return None
    return clear[:32]


# --- password cipher --------------------------------------------------------------------------

def _crc_table():
    # The reflected CRC-32 table of polynomial 0xEDB88320.
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_T = _crc_table()


def _step(c, b):
    return (c >> 8) ^ _T[(c ^ b) & 0xFF]


class LobbyCipher:
    def __init__(self):
        self.s = list(range(256))
        self.i = 0
        self.c = 0

    def init(self, key, rounds, fresh=True):
        if fresh:
            self.s = list(range(256))
            self.i = 0
            self.c = 0
        if not key:
            return self
        c = 0
        s = self.s
        for n in range(256 * rounds):
            m = n & 0xFF
            c = _step(c, key[n % len(key)])
            c = _step(c, s[m])
            j = c & 0xFF
            s[m], s[j] = s[j], s[m]
        return self

    def byte(self):
        s = self.s
        self.c = _step(self.c, s[self.i])
        self.i = (self.i + 1) & 0xFF
        a, b = s[self.i], s[self.c & 0xFF]
        s[self.i], s[self.c & 0xFF] = b, a
        return s[(a - b) & 0xFF]


def password_decode(enciphered, key, rounds=16, size=31):
    local = LobbyCipher().init(bytes(key), rounds)
    out = bytearray()
    r = 0
    for ch in enciphered.encode("latin-1") if isinstance(enciphered, str) else enciphered:
        if len(out) >= size - 1:
            break
        r ^= local.byte()
        p = ((ch - (r % 96)) + 0x40) % 96 + 0x20
        if p == 0x7F:
            break
        out.append(p)
    return out.decode("latin-1")


def password_encode(plain, key, rounds=16, size=31, padding=None):
    """Enciphers as the client does; `padding` is a LobbyCipher for padding characters (the
    service's own; the decoder never needs it)."""
    local = LobbyCipher().init(bytes(key), rounds)
    pad = padding or LobbyCipher().init(b"standin-pad", 10)
    pad.init(bytes(key), rounds, fresh=False)
    raw = plain.encode("latin-1") + b"\0"
    out = bytearray()
    r = 0
    p = 0
    for n in range(size - 1):
        if n < len(raw):
            p = raw[n]
        else:
            p = ((p ^ pad.byte()) & 0x3F) + 0x20
        if p < 0x20 or p > 0x7E:
            p = 0x7F
        r ^= local.byte()
        out.append(((r % 96) + 0x40 + p) % 96 + 0x20)
    return out.decode("latin-1")
