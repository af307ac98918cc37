"""The game packet link on a UDP comm engine, without I/O, in the engine's own style:
datagram(data, source, now) and poll(now) drive it (so an Endpoint can run it as its engine),
send(kind, payload, now) queues a packet, receive() gives (kind, payload).

On the comm engine a packet is its payload, then (when bit 6 of the kind is set) a 12-byte
big-endian trailer {echo time u32, send time u32, latency u16, unused u16}, then the kind byte.
Kinds: 0 keep-alive (never delivered), 2 disconnect, 5 unreliable, 6 unreliable broadcast,
every other kind reliable.
"""

import struct

KEEP_ALIVE, DISCONNECT, UNRELIABLE, BROADCAST = 0, 2, 5, 6
TRAILER = 0x40
PAYLOAD_MAX = 512
TRAILER_SIZE = 12
TRAILER_EVERY_MS = 250
KEEP_ALIVE_MS = 500
ROUND_TRIP_MAX = 2500
PING_SLOTS = 32


def encode(payload, kind, trailer=None):
    """A link datagram; `trailer` is (echo, send_time, latency) or None."""
    data = bytes(payload)
    if trailer is not None:
        echo, send_time, latency = trailer
        data += struct.pack(">IIHH", echo & 0xFFFFFFFF, send_time & 0xFFFFFFFF, latency & 0xFFFF, 0)
        kind |= TRAILER
    return data + bytes([kind & 0xFF])


def decode(data):
    """(kind without bit 6, payload, trailer (echo, send_time, latency) or None), or None when
    the datagram is empty or too short for the trailer it announces."""
    if not data:
        return None
    kind = data[-1]
    body = data[:-1]
    if not kind & TRAILER:
        return kind, body, None
    if len(data) < TRAILER_SIZE + 1:
        return None
    echo, send_time, latency, _unused = struct.unpack(">IIHH", body[-TRAILER_SIZE:])
    return kind & ~TRAILER, body[:-TRAILER_SIZE], (echo, send_time, latency)


def _signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value & 0x8000 else value


def _signed32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value & 0x80000000 else value


def _div(a, b):
    """Integer division rounding toward zero, as the link's arithmetic does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class GameLink:
    """A link over `engine` (a CommUdp). Times are milliseconds."""

    def __init__(self, engine, now=0):
        self.engine = engine
        self.received = []
        self.sending = True
        self.created = now
        self.last_send = now
        self.trailer_sent = None      # tick of the last trailer sent, None before the first
        self.first_trailer = None     # tick of the first trailer sent
        self.trailer_arrival = None   # tick when the last trailer arrived, None before the first
        self.peer_send_time = 0
        self.average = 0
        self.deviation = 0
        self.peer_latency = 0
        self.ping = [[200, 200, 200, 1] for _ in range(PING_SLOTS)]
        self.ping_index = 0
        self.ping_start = now
        self.counts = {"sent": 0, "received": 0, "keep_alives_sent": 0, "keep_alives_received": 0,
                       "malformed": 0, "samples": 0}

    # The engine's interface, so that an Endpoint can run the link as its engine.
    @property
    def state(self):
        return self.engine.state

    @property
    def stats(self):
        merged = dict(self.engine.stats)
        merged.update({"link_" + k: v for k, v in self.counts.items()})
        merged["latency"] = self.latency
        merged["peer_latency"] = self.peer_latency
        return merged

    @property
    def latency(self):
        return self.average + self.deviation

    def datagram(self, data, source, now):
        self.engine.datagram(data, source, now)
        self._take(now)

    def poll(self, now):
        self._take(now)
        if now - self.last_send > KEEP_ALIVE_MS and len(self.engine.unacked) < 7:
            if self.send(KEEP_ALIVE | TRAILER, b"", now) > 0:
                self.counts["keep_alives_sent"] += 1
        return self.engine.poll(now)

    def send(self, kind, payload, now):
        """Sends one packet; 1 when it went to the engine or was dropped as sent (kind 2 ends the
        engine's connection, sending off drops), -1 for a payload above 512 bytes, the engine's
        answer when it refused."""
        payload = bytes(payload)
        base = kind & ~TRAILER
        if base == DISCONNECT:
            self.disconnect(now)
            return 1
        if not self.sending:
            return 1
        if len(payload) > PAYLOAD_MAX:
            return -1
        trailer = None
        if kind & TRAILER or self.trailer_sent is None or now - self.trailer_sent > TRAILER_EVERY_MS:
            held = now - (self.trailer_arrival if self.trailer_arrival is not None else self.created)
            trailer = (self.peer_send_time + held, now, (self.latency + 1) // 2)
        result = self.engine.send(encode(payload, base, trailer), base not in (UNRELIABLE, BROADCAST), now)
        if result <= 0:
            return result
        self.last_send = now
        if trailer is not None:
            if self.first_trailer is None:
                self.first_trailer = now
            self.trailer_sent = now
        self.counts["sent"] += 1
        return 1

    def disconnect(self, now):
        """The engine's disconnect, as a link does on kind 2."""
        from . import commudp
        if self.engine.state == commudp.CONNECTED:
            self.engine._emit(commudp.DISCONNECT, self.engine.identifier, now=now)
        self.engine.state = commudp.IDLE

    def receive(self):
        """(kind, payload) of the oldest packet, or None."""
        return self.received.pop(0) if self.received else None

    def _take(self, now):
        while True:
            item = self.engine.receive()
            if item is None:
                return
            _reliable, data = item
            decoded = decode(data)
            if decoded is None:
                self.counts["malformed"] += 1
                continue
            kind, payload, trailer = decoded
            if trailer is not None:
                self._trailer(trailer, now)
            if kind == DISCONNECT:
                self.disconnect(now)
            elif kind == KEEP_ALIVE:
                self.counts["keep_alives_received"] += 1
            else:
                self.counts["received"] += 1
                self.received.append((kind, bytes(payload)))

    def _trailer(self, trailer, arrival):
        echo, send_time, latency = trailer
        if self.trailer_arrival is None:
            interval = 1024
        else:
            interval = max(10, (arrival - self.trailer_arrival) & 0xFFFFFFFF)
        self.trailer_arrival = arrival
        self.peer_send_time = send_time
        self.peer_latency = latency
        # Only an echo of one of our trailers is a round trip; before the peer heard one, its
        # echo counts from its own start.
        if self.first_trailer is None or _signed32(echo - self.first_trailer) < 0:
            return
        sample = _signed16(arrival - echo)
        if not 0 <= sample <= ROUND_TRIP_MAX:
            return
        self.counts["samples"] += 1
        if self.counts["samples"] > 1 and interval < 1024:
            keep = 1024 - interval
            self.deviation = _div(self.deviation * keep + abs(sample - self.average) * interval, 1024)
            self.average = _div(self.average * keep + sample * interval, 1024)
        else:
            self.average, self.deviation = sample, 0
        if arrival - self.ping_start <= 250:
            slot = self.ping[self.ping_index]
            slot[0] = min(slot[0], sample)
            slot[1] = max(slot[1], sample)
            slot[2] = (slot[2] * slot[3] + sample) // (slot[3] + 1)
            slot[3] += 1
        else:
            self.ping_index = (self.ping_index + 1) % PING_SLOTS
            self.ping_start = arrival
            self.ping[self.ping_index] = [sample, sample, sample, 1]
