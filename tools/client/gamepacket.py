"""Game packets on the game packet link, written from the wire format alone (not from the
server's C++), for the scripted client and as the second implementation the server's tests
compare its game connection with.

A packet's data (at most 480 bytes) is a bit stream (tools/client/bitstream.py):

    sequence 32 | ack latest 32 | all-received 1 | [word mask 8 | words 16 each] |
    flag 1 | count 7 | entries: net id 15, then the body the object wrote

Over the link it travels as the payload {u32 0, u32 CRC-32 of the data, the data}, sent with
link kind 5 (unreliable). Inside the server the link hands frames of an 8-byte head {u32 size,
u16 payload length, u8 kind 5, u8 unused} followed by the payload; `frame` and `unframe` build
and read those.

The acknowledgement window: `latest` (highest sequence seen) and 128 bits in eight 16-bit
words; bit k (word k // 16, bit k % 16) is set when packet latest - 1 - k arrived. A new window
has latest 0 and every bit set.
"""

import struct
import zlib

from client.bitstream import BitStream

LINK_KIND = 5
FRAME_HEAD = 8
MAX_DATA = 480
FRAME_BUFFER = 536
# The payload carries {u32 0, u32 CRC-32} before the data.
PAYLOAD_HEAD = 8
WINDOW_BITS = 128
WINDOW_WORDS = 8
COUNT_BITS = 7
MAX_ENTRIES = 100
NET_ID_BITS = 15
SEQUENCE_MASK = 0xFFFFFFFF


def crc32(data):
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


def _signed32(value):
    value &= SEQUENCE_MASK
    return value - 0x100000000 if value & 0x80000000 else value


# --- framing ---------------------------------------------------------------------------------

def payload(data):
    """What goes over the link for one packet: {u32 0, u32 CRC-32 of data, data}."""
    data = bytes(data)
    return struct.pack("<II", 0, crc32(data)) + data


def unpayload(body):
    """The packet data of a link payload, or None when it is refused: shorter than its 8-byte
    head, a first word other than 0, data above 480 bytes or a CRC mismatch."""
    body = bytes(body)
    if len(body) < PAYLOAD_HEAD:
        return None
    zero, crc = struct.unpack("<II", body[:PAYLOAD_HEAD])
    data = body[PAYLOAD_HEAD:]
    if zero != 0 or len(data) > MAX_DATA or crc32(data) != crc:
        return None
    return data


def frame(data, size=None):
    """The link frame of one packet: {u32 size, u16 payload length, u8 5, u8 0} + payload.
    `size` defaults to payload length + 8 (the link overwrites it anyway)."""
    body = payload(data)
    if size is None:
        size = len(body) + FRAME_HEAD
    return struct.pack("<IHBB", size & SEQUENCE_MASK, len(body), LINK_KIND, 0) + body


def unframe(raw):
    """The packet data of a link frame, or None when refused (as `unpayload`, and a frame
    shorter than its head or than the payload length it announces)."""
    raw = bytes(raw)
    if len(raw) < FRAME_HEAD:
        return None
    _size, length, _kind, _unused = struct.unpack("<IHBB", raw[:FRAME_HEAD])
    if len(raw) < FRAME_HEAD + length:
        return None
    return unpayload(raw[FRAME_HEAD:FRAME_HEAD + length])


# --- acknowledgement window ------------------------------------------------------------------

class AckWindow:
    def __init__(self, latest=0, bits=(1 << WINDOW_BITS) - 1):
        self.latest = latest & SEQUENCE_MASK
        self.bits = bits & ((1 << WINDOW_BITS) - 1)

    @property
    def words(self):
        return [(self.bits >> (16 * i)) & 0xFFFF for i in range(WINDOW_WORDS)]

    @words.setter
    def words(self, words):
        self.bits = 0
        for i, w in enumerate(words):
            self.bits |= (w & 0xFFFF) << (16 * i)

    def copy(self):
        return AckWindow(self.latest, self.bits)

    def __eq__(self, other):
        return isinstance(other, AckWindow) and (self.latest, self.bits) == (other.latest,
                                                                             other.bits)

    def __repr__(self):
        return "AckWindow(latest=%d, words=%s)" % (self.latest,
                                                   ["%04x" % w for w in self.words])

    def bit(self, k):
        return bool((self.bits >> k) & 1) if 0 <= k < WINDOW_BITS else False

    def all_received(self):
        return self.bits == (1 << WINDOW_BITS) - 1

    def advance(self, sequence):
        """Takes packet `sequence` in; False (unchanged) when it is old or a duplicate. The gap
        is a signed difference, so it stays right across the wrap of the sequence counter."""
        gap = _signed32(sequence - self.latest)
        if gap < 1:
            return False
        # The previous latest arrived (bit 0 after one shift); the gap - 1 in between did not.
        if gap > WINDOW_BITS:
            self.bits = 0
        else:
            self.bits = (((self.bits << 1) | 1) << (gap - 1)) & ((1 << WINDOW_BITS) - 1)
        self.latest = sequence & SEQUENCE_MASK
        return True

    def marks(self, t):
        """Whether this window reports packet t as received."""
        t &= SEQUENCE_MASK
        if t == self.latest:
            return True
        distance = _signed32(self.latest - 1 - t)
        return 0 <= distance < WINDOW_BITS and self.bit(distance)

    def encoded_bits(self):
        if self.all_received():
            return 32 + 1
        return 32 + 1 + 8 + 16 * sum(1 for w in self.words if w != 0xFFFF)

    def write(self, stream):
        stream.write_u32(self.latest)
        words = self.words
        if stream.write_bool(self.all_received()):
            return
        mask = 0
        for i, w in enumerate(words):
            if w != 0xFFFF:
                mask |= 1 << i
        stream.write_bits(mask, 8)
        for i, w in enumerate(words):
            if mask & (1 << i):
                stream.write_bits(w, 16)

    @classmethod
    def read(cls, stream):
        window = cls()
        window.latest = stream.read_u32()
        if stream.read_bool():
            return window
        mask = stream.read_bits(8)
        words = window.words
        for i in range(WINDOW_WORDS):
            if mask & (1 << i):
                words[i] = stream.read_bits(16)
        window.words = words
        return window


# --- packets ---------------------------------------------------------------------------------

class Entry:
    """One object's or message block's entry: its net id and the fields its body holds, each
    (value, bit count)."""

    def __init__(self, net_id, fields=()):
        self.net_id = net_id
        self.fields = list(fields)

    def bit_count(self):
        return sum(n for _v, n in self.fields)

    def __eq__(self, other):
        return isinstance(other, Entry) and (self.net_id, self.fields) == (other.net_id,
                                                                           other.fields)

    def __repr__(self):
        return "Entry(0x%08x, %r)" % (self.net_id, self.fields)


class Packet:
    def __init__(self, sequence, window, flag, entries, complete=True):
        self.sequence = sequence
        self.window = window
        self.flag = flag
        self.entries = entries
        # False when the data ended inside an entry the count announced.
        self.complete = complete
        # Filled by PeerConnection.receive: our sequences this packet newly acknowledged.
        self.delivered = []


def write_header(stream, sequence, received, flag=0):
    """Sequence, window and flag; returns the bit position of the count."""
    stream.write_u32(sequence)
    received.write(stream)
    stream.write_bool(bool(flag))
    return stream.position


def pack_entries(sequence, received, entries, flag=0, limit=MAX_ENTRIES, count=None):
    """(data, entries written): the entries in order while they fit and fewer than `limit` are
    in; an entry that does not fit ends the packet, one with no body bits costs nothing.
    `count`, when given, is written instead of the true count (a forged packet)."""
    stream = BitStream()
    count_at = write_header(stream, sequence, received, flag)
    stream.write_bits(0, COUNT_BITS)
    written = 0
    for entry in entries:
        if written >= limit:
            break
        if not entry.fields or entry.bit_count() == 0:
            continue
        start = stream.position
        stream.write_net_id(entry.net_id)
        for value, n in entry.fields:
            stream.write_bits(value, n)
        if stream.overflow:
            stream.truncate(start)
            break
        written += 1
    end = stream.position
    stream.set_position(count_at)
    stream.write_bits(written if count is None else count, COUNT_BITS)
    stream.set_position(end)
    return stream.to_bytes(), written


def build_packet(sequence, received, entries, flag=0, count=None):
    """The data of a packet holding every entry; ValueError when they do not all fit."""
    data, written = pack_entries(sequence, received, entries, flag, limit=127, count=count)
    if written != sum(1 for e in entries if e.bit_count()):
        raise ValueError("the entries do not fit in one packet")
    return data


def parse_header(stream):
    sequence = stream.read_u32()
    window = AckWindow.read(stream)
    flag = 1 if stream.read_bool() else 0
    return sequence, window, flag


def parse_packet(data, body_widths=None, read_body=None):
    """Reads a packet's data. Bodies carry no length, so the caller says how to read each:
    `body_widths(net_id)` gives the bit counts of its fields, or `read_body(net_id, stream)`
    reads it and returns what it read (None: it cannot be read). Reading stops at an entry the
    data does not hold, or whose body cannot be read (`complete` is then False)."""
    stream = BitStream.from_bytes(data)
    sequence, window, flag = parse_header(stream)
    count = stream.read_bits(COUNT_BITS)
    entries = []
    complete = not stream.read_error
    for _ in range(count):
        net_id = stream.read_net_id()
        if net_id is None:
            complete = False
            break
        if read_body is not None:
            body = read_body(net_id, stream)
            if body is None or stream.read_error:
                complete = False
                break
            entry = Entry(net_id)
            entry.body = body
        else:
            fields = [(stream.read_bits(n), n) for n in body_widths(net_id)]
            if stream.read_error:
                complete = False
                break
            entry = Entry(net_id, fields)
        entries.append(entry)
    return Packet(sequence, window, flag, entries, complete)


class PeerConnection:
    """A console's end of one game connection: numbers its packets from 1, keeps the window of
    what it received and the peer's last report of what arrived."""

    def __init__(self):
        self.next_sequence = 1
        self.received = AckWindow()
        self.acked = AckWindow()

    def send(self, entries=(), flag=0):
        """The link payload (kind 5) of one packet with these entries; its sequence is
        `next_sequence` before the call."""
        data = build_packet(self.next_sequence, self.received, entries, flag)
        self.next_sequence = (self.next_sequence + 1) & SEQUENCE_MASK
        return payload(data)

    def receive(self, body, body_widths=lambda _net_id: (), read_body=None):
        """Takes one link payload in: None when it is refused or old; else the packet, with
        `delivered` listing our sequences it newly acknowledges. A window that reports packets
        we never sent, or goes back behind the last report, is not taken."""
        data = unpayload(body)
        if data is None:
            return None
        packet = parse_packet(data, body_widths, read_body)
        if not self.received.advance(packet.sequence):
            return None
        w = packet.window
        sent_last = _signed32(self.next_sequence - 1)
        if w.latest <= sent_last and _signed32(w.latest - self.acked.latest) >= 0:
            t = (self.acked.latest + 1) & SEQUENCE_MASK
            while _signed32(w.latest - t) >= 0:
                if w.marks(t):
                    packet.delivered.append(t)
                t = (t + 1) & SEQUENCE_MASK
            self.acked = w.copy()
        return packet
