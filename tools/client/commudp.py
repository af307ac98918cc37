"""UDP comm as an engine without I/O: datagrams in with their source and time, datagrams out
from poll() and send(), packets out of receive().

Datagram: two big-endian words, then the payload. The first word is a control kind (1 request,
2 accept, 3 disconnect, 4 resend from the number in the second word, 5 listener's hello), an
unreliable number (128 to 255) or a reliable number (256 and up) with the count of appended
packets in its top 4 bits. Appended packets follow the first one, each ending with a length
byte; the last of them in the datagram is the oldest.
"""

import struct

from . import ident

REQUEST, ACCEPT, DISCONNECT, RESEND_FROM, HELLO = 1, 2, 3, 4, 5
FIRST_UNRELIABLE, FIRST_RELIABLE = 128, 256
DATAGRAM_MAX, PAYLOAD_MAX = 544, 536

FAILED, IDLE, CONNECTING, LISTENING, CONNECTED, CLOSED = range(6)


def encode(word, ack, payload=b"", appended=()):
    """A datagram; `appended` lists older packets, newest first, as they follow the first."""
    body = bytes(payload)
    for packet in appended:
        body += bytes(packet) + bytes([len(packet)])
    if appended:
        word = (len(appended) << 28) | (word & 0x0FFFFFFF)
    return struct.pack(">II", word & 0xFFFFFFFF, ack & 0xFFFFFFFF) + body


def decode(data):
    """(word, ack, [(number, payload), ...] oldest first) of a datagram, or None when it is
    malformed (short, long, a word that is no kind, a bundle that does not add up)."""
    if len(data) < 8 or len(data) > DATAGRAM_MAX:
        return None
    word, ack = struct.unpack(">II", data[:8])
    body = data[8:]
    if word == 0 or HELLO < word < FIRST_UNRELIABLE:
        return None
    if word <= HELLO:
        return word, ack, [(word, body)]
    count = word >> 28
    first = word & 0x0FFFFFFF if count else word
    if count and first < FIRST_RELIABLE + count:
        return None
    packets = []
    end = len(body)
    for i in range(count):
        if end < 1 or body[end - 1] > end - 1:
            return None
        length = body[end - 1]
        packets.append((first - count + i, body[end - 1 - length:end - 1]))
        end -= 1 + length
    packets.append((first, body[:end]))
    return word, ack, packets


class CommUdp:
    """One record. Addresses are (host, port) pairs; times are milliseconds."""

    def __init__(self, receive_queue=64, send_queue=64):
        self.state = IDLE
        self.peer = None
        self.expected_peer = None
        self.identifier = 0
        self.receive_queue = receive_queue
        self.send_queue = send_queue
        self.stats = {"bytes_sent": 0, "bytes_received": 0, "packets_sent": 0,
                      "packets_received": 0, "lost": 0, "malformed": 0}
        self._reset(0)

    def _reset(self, now):
        self.received = []
        self.unacked = []          # [(number, payload)], oldest first
        self.next_to_send = 0      # index into unacked
        self.next_reliable = FIRST_RELIABLE
        self.next_unreliable = FIRST_UNRELIABLE
        self.expected = FIRST_RELIABLE
        self.expected_unreliable = FIRST_UNRELIABLE
        self.acked_expected = FIRST_RELIABLE
        self.last_send = now - 5000
        self.last_receive = now - 5000
        self.out = []

    def connect(self, text, now=0):
        address, _local, remote, self.identifier = ident.connect_ports(text)
        self._reset(now)
        self.peer = (address, remote)
        self.state = CONNECTING

    def listen(self, text, now=0):
        address, port, port2, self.identifier = ident.split_address(text)
        if port is None:
            raise ValueError("a listen text names a port: %r" % text)
        self._reset(now)
        self.peer = None
        self.expected_peer = (address, port2 if port2 is not None else port + 1) if address else None
        self.state = LISTENING

    def _emit(self, word, ack, payload=b"", appended=(), to=None, now=0):
        data = encode(word, ack, payload, appended)
        self.out.append((data, to or self.peer))
        self.last_send = now
        self.stats["bytes_sent"] += len(data)
        self.stats["packets_sent"] += 1

    def send(self, payload, reliable=True, now=0):
        payload = bytes(payload)
        if self.state != CONNECTED:
            return -2
        if len(payload) > PAYLOAD_MAX:
            return -6
        if not reliable:
            number = self.next_unreliable
            self.next_unreliable = FIRST_UNRELIABLE if number == 255 else number + 1
            self.acked_expected = self.expected
            self._emit(number, self.expected - 1, payload, now=now)
            return 1
        if len(self.unacked) >= self.send_queue:
            return 0
        self.unacked.append((self.next_reliable, payload))
        self.next_reliable += 1
        self._transmit(now)
        return len(self.unacked)

    def _transmit(self, now):
        # One packet per datagram, plus the one before it when it is still unacknowledged:
        # enough to exercise the receiver's bundles.
        while self.next_to_send < len(self.unacked):
            number, payload = self.unacked[self.next_to_send]
            appended = ()
            if self.next_to_send > 0 and len(payload) + len(self.unacked[self.next_to_send - 1][1]) < 64:
                appended = (self.unacked[self.next_to_send - 1][1],)
            self.next_to_send += 1
            self.acked_expected = self.expected
            self._emit(number, self.expected - 1, payload, appended, now=now)

    def _acknowledge(self, upto):
        if upto >= self.next_reliable:
            return False  # beyond anything sent
        while self.unacked and self.unacked[0][0] <= upto:
            self.unacked.pop(0)
            self.next_to_send = max(0, self.next_to_send - 1)
        return True

    def datagram(self, data, source, now):
        """Takes one datagram that came from `source` at `now`."""
        decoded = decode(data)
        if decoded is None:
            self.stats["malformed"] += 1
            return
        word, ack, packets = decoded
        if self.state == LISTENING:
            if word == REQUEST and ack == self.identifier and not packets[0][1] and \
                    (self.expected_peer is None or self.expected_peer == source):
                self.peer = source
                self.state = CONNECTED
                self.last_receive = now - 1000
                self._emit(ACCEPT, ack, to=source, now=now)
            return
        if word == HELLO and self.state == CONNECTING and self.peer and \
                self.peer[0] == source[0] and ack == self.identifier:
            self.peer = source
            return
        if source != self.peer or self.state in (IDLE, CLOSED):
            return
        self.stats["bytes_received"] += len(data)
        self.stats["packets_received"] += 1
        if word in (REQUEST, ACCEPT, DISCONNECT):
            if packets[0][1]:
                return
            if ack != self.identifier:
                if word == REQUEST:
                    self.state = CLOSED
                return
            self.last_receive = now - 1000
            if word == REQUEST:
                self._emit(ACCEPT, ack, now=now)
            elif word == ACCEPT and self.state == CONNECTING:
                self.state = CONNECTED
            elif word == DISCONNECT and self.state == CONNECTED:
                self.state = CLOSED
                self.identifier = 0
            return
        if self.state != CONNECTED:
            return
        self.last_receive = now
        if word == RESEND_FROM:
            if self._acknowledge(ack - 1):
                self.next_to_send = 0
                self._transmit(now)
            return
        if word == HELLO:
            return
        for number, payload in packets:
            self._acknowledge(ack)
            if self._deliver(number, payload, now) == -1:
                break

    def _deliver(self, number, payload, now):
        if len(self.received) >= self.receive_queue:
            return 2
        if number < FIRST_RELIABLE:
            gap = (number - self.expected_unreliable) & 0x7F
            if gap >= 96:
                return 0  # among the 32 just taken: a duplicate or late
            if number > self.expected_unreliable or gap < 32:
                self.stats["lost"] += gap
            self.expected_unreliable = FIRST_UNRELIABLE if number == 255 else number + 1
            self.received.append((False, bytes(payload)))
            return 1
        if number > self.expected:
            self.stats["lost"] += number - self.expected
            self._emit(RESEND_FROM, self.expected, now=now)
            return -1
        if number < self.expected or not payload:
            return 0
        self.expected += 1
        self.received.append((True, bytes(payload)))
        return 1

    def poll(self, now):
        """Runs the timers; returns the datagrams due, as (bytes, (host, port))."""
        if self.state == CONNECTING and now - self.last_send > 1000:
            self._emit(REQUEST, self.identifier, now=now)
        if self.state == CONNECTED:
            self._transmit(now)
            if now - self.last_receive > 120000 and now - self.last_send <= 2000:
                self._emit(DISCONNECT, self.identifier, now=now)
                self.state = CLOSED
                self.identifier = 0
            elif self.next_to_send == len(self.unacked):
                owed = self.acked_expected != self.expected
                if (now - self.last_send > 100 and (owed or self.unacked)) or now - self.last_send > 2500:
                    if self.unacked:
                        self.next_to_send -= 1
                        self._transmit(now)
                    else:
                        self.acked_expected = self.expected
                        self._emit(self.next_reliable, self.expected - 1, now=now)
        out, self.out = self.out, []
        return out

    def receive(self):
        """(reliable, payload) of the oldest packet received, or None."""
        return self.received.pop(0) if self.received else None
