"""A console's side of a game session, written from the wire format alone (not from the
server's C++): the session info (the player index the server hands out, the levels the console
reports) and reliable message blocks in both directions, on the packets of gamepacket.py.

Three network singletons speak here, each addressed by its fixed net id (owner 255): the
session clock's state (net id 0xFF00000D, round_clock.py) is read into `clock`, and
- session info, net id 0xFF000000. Server to console: the player index in 8 bits. Console to
  server: one bit; 1 asks for the index again, 0 is followed by the console's level in 32 bits
  (1 once it knows its index, 3 once its level is loaded).
- the message sender, net id 0xFF000001. Its body is one block:

      start reference 18 | first sequence 18 | last sequence 18 | count 7 |
      per message: sequence 18 | target net id 15 | body (no length: the target's reader knows)

  The start reference is where the previous block of this sender ended; a receiver whose next
  expected sequence E equals it, or lies after it up to the last sequence, takes the block (the
  messages below E are skipped); any other block is skipped whole and changes nothing.
  Sequences travel and compare as 18-bit numbers (modulo 2^18).
"""

from client import gamepacket as gp
from client import round_clock as rc

SESSION_INFO_ID = 0xFF000000
NET_SENDER_ID = 0xFF000001
SEQUENCE_BITS = 18
SEQUENCE_MOD = 1 << SEQUENCE_BITS
COUNT_BITS = 7
BLOCK_HEAD_BITS = 3 * SEQUENCE_BITS + COUNT_BITS
MESSAGE_HEAD_BITS = SEQUENCE_BITS + gp.NET_ID_BITS
LEVEL_KNOWS_INDEX = 1
LEVEL_LOADED = 3


def seq(value):
    return value % SEQUENCE_MOD


def seq_diff(a, b):
    """a - b as a signed 18-bit difference."""
    d = (a - b) % SEQUENCE_MOD
    return d - SEQUENCE_MOD if d >= SEQUENCE_MOD // 2 else d


class Message:
    def __init__(self, sequence, target, fields=(), body=None):
        self.sequence = sequence
        self.target = target
        self.fields = list(fields)  # (value, bit count) as written
        self.body = body            # what the target's reader returned

    def __repr__(self):
        return "Message(%d, 0x%08x, %r)" % (self.sequence, self.target,
                                            self.body if self.body is not None else self.fields)


class Block:
    def __init__(self, start, first, last, messages):
        self.start = start
        self.first = first
        self.last = last
        self.messages = messages

    def __repr__(self):
        return "Block(start=%d, first=%d, last=%d, %r)" % (self.start, self.first, self.last,
                                                           self.messages)


def read_block(stream, read_message):
    """A block's fields; `read_message(target, stream)` reads one message body and returns it
    (None: unreadable, which ends the block). None when the block itself cannot be read."""
    start = stream.read_bits(SEQUENCE_BITS)
    first = stream.read_bits(SEQUENCE_BITS)
    last = stream.read_bits(SEQUENCE_BITS)
    count = stream.read_bits(COUNT_BITS)
    if stream.read_error:
        return None
    messages = []
    for _ in range(count):
        sequence = stream.read_bits(SEQUENCE_BITS)
        target = stream.read_net_id()
        if target is None or stream.read_error:
            return None
        body = read_message(target, stream)
        if body is None or stream.read_error:
            return None
        messages.append(Message(sequence, target, body=body))
    return Block(start, first, last, messages)


def net_id_fields(net_id):
    """A net id as the two fields the wire carries: owner in 6 bits (255 as 63), serial in 9."""
    owner = (net_id >> 24) & 0xFF
    return [(63 if owner == 255 else owner, 6), (net_id & 0x1FF, 9)]


def block_fields(start, messages):
    """The entry fields of one block holding `messages` (Message with fields) in order."""
    fields = [(seq(start), SEQUENCE_BITS), (seq(messages[0].sequence), SEQUENCE_BITS),
              (seq(messages[-1].sequence), SEQUENCE_BITS), (len(messages), COUNT_BITS)]
    for m in messages:
        fields.append((seq(m.sequence), SEQUENCE_BITS))
        fields.extend(net_id_fields(m.target))
        fields.extend(m.fields)
    return fields


class MessageReceiver:
    """The receiving end of one sender's blocks: `expected` is the next sequence wanted."""

    def __init__(self, expected=0):
        self.expected = seq(expected)
        self.delivered = []
        self.skipped_blocks = 0

    def in_order(self, block):
        e = self.expected
        if e == block.start:
            return True
        return seq_diff(e, block.start) > 0 and seq_diff(block.last, e) >= 0

    def take(self, block):
        """The messages of `block` this receiver had not had yet, in order."""
        if not self.in_order(block):
            self.skipped_blocks += 1
            return []
        new = [m for m in block.messages if seq_diff(m.sequence, self.expected) >= 0]
        self.expected = seq(block.last + 1)
        self.delivered.extend(new)
        return new


class MessageSender:
    """A console's message sender: messages numbered from 0, each packet carries one block of
    every message not yet known delivered (from the first of them), so a lost packet's messages
    go again in the next one."""

    def __init__(self):
        self.queue = []            # Message, in sequence order, not yet known delivered
        self.next_sequence = 0
        self.in_flight = {}        # packet sequence -> block end (last + 1)

    def send(self, target, fields):
        m = Message(self.next_sequence, target, fields)
        self.next_sequence += 1
        self.queue.append(m)
        return m

    def block_entry(self, packet_sequence, free_bits):
        """The entry of the next packet (its sequence given), or None when nothing waits.
        Messages that do not fit in `free_bits` wait for the next packet."""
        if not self.queue:
            return None
        room = free_bits - gp.NET_ID_BITS - BLOCK_HEAD_BITS
        taken = []
        for m in self.queue:
            size = MESSAGE_HEAD_BITS + sum(n for _v, n in m.fields)
            if size > room:
                break
            taken.append(m)
            room -= size
        if not taken:
            raise ValueError("message %d does not fit in a packet" % self.queue[0].sequence)
        self.in_flight[packet_sequence] = taken[-1].sequence + 1
        return gp.Entry(NET_SENDER_ID, block_fields(self.queue[0].sequence, taken))

    def acknowledged(self, packet_sequences):
        for p in packet_sequences:
            end = self.in_flight.pop(p, None)
            if end is not None:
                self.queue = [m for m in self.queue if m.sequence >= end]


class SessionClient:
    """One console in a session: learns its player index, reports levels, sends and receives
    messages reliably. `read_message(target, stream)` reads the bodies of messages to it;
    `read_state(net_id, stream)` the bodies of other objects' entries (None: unknown, which ends
    the packet)."""

    def __init__(self, read_message, read_state=lambda _net_id, _stream: None):
        self.connection = gp.PeerConnection()
        self.player_index = None
        self.receiver = MessageReceiver()
        self.sender = MessageSender()
        self.read_message = read_message
        self.read_state = read_state
        self.states = []
        # The session clock's states, in arrival order (round_clock.read_clock).
        self.clock = []
        self._session_fields = None

    def report_level(self, level):
        self._session_fields = [(0, 1), (level & 0xFFFFFFFF, 32)]

    def ask_index(self):
        self._session_fields = [(1, 1)]

    def packet(self):
        """The payload of the next packet: the pending session-info report and the block."""
        entries = []
        if self._session_fields is not None:
            entries.append(gp.Entry(SESSION_INFO_ID, self._session_fields))
            self._session_fields = None
        used = 32 + self.connection.received.encoded_bits() + 1 + gp.COUNT_BITS
        used += sum(gp.NET_ID_BITS + e.bit_count() for e in entries)
        block = self.sender.block_entry(self.connection.next_sequence, gp.MAX_DATA * 8 - used)
        if block is not None:
            entries.append(block)
        return self.connection.send(entries)

    def _read_body(self, net_id, stream):
        if net_id == SESSION_INFO_ID:
            return ("index", stream.read_bits(8))
        if net_id == NET_SENDER_ID:
            block = read_block(stream, self.read_message)
            return None if block is None else ("block", block)
        if net_id == rc.CLOCK_ID:
            return ("clock", rc.read_clock(stream))
        body = self.read_state(net_id, stream)
        return None if body is None else ("state", body)

    def receive(self, payload):
        """Takes one payload from the server; the messages newly delivered to this console, or
        None when the packet was refused or old."""
        packet = self.connection.receive(payload, read_body=self._read_body)
        if packet is None:
            return None
        self.sender.acknowledged(packet.delivered)
        delivered = []
        for entry in packet.entries:
            kind, value = entry.body
            if kind == "index":
                self.player_index = value
            elif kind == "block":
                delivered.extend(self.receiver.take(value))
            elif kind == "clock":
                self.clock.append(value)
            else:
                self.states.append((entry.net_id, value))
        return delivered
