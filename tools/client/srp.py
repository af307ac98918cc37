"""Reliable UDP comm ("SRP") as an engine without I/O, and a line protocol for C++ tests.

Datagram: one kind byte, then the payload of data kinds.
  0x10 connection request (every 1000 ms while connecting)
  0x11 listener's hello (every 1000 ms while listening for a known peer)
  0x12 connection accepted (the answer to every 0x10)
  0x13 keep-alive (connected, nothing unacknowledged, 5000 ms since the last send)
  0x14 disconnect
  0x40 + n  unreliable packet n (0 to 63)
  0x80 + n  reliable packet n (0 to 63); one in flight, resent every 250 ms
  0xC0 + n  acknowledgement of reliable packet n
Everything else is ignored.

python3 -m client.srp reads commands and answers one line each:
  listen PORT [PEER_PORT]     listen on 127.0.0.1:PORT (0: any), for anyone or for the peer
                              at 127.0.0.1:PEER_PORT; "port N"
  connect PORT                connect to 127.0.0.1:PORT from any port; "port N"
  faults SEED LOSS DUP        seeded loss and duplicates on our sends; "ok"
  send HEX | sendu HEX        a reliable or unreliable packet; "sent RESULT"
  recv SECONDS                "recv KIND HEX" (0x40 or 0x80) with the next packet, or "none"
  wait STATE SECONDS          "state S" once STATE is reached or the time is up
  raw HEX                     a hand-made datagram to the peer; "sent"
  kinds                       "kinds HEX" of the kind bytes we received since the last ask
  stats                       "stats NAME=VALUE ..."
"""

IDLE, CONNECTING, LISTENING, CONNECTED, CLOSED = range(5)
REQUEST, HELLO, ACCEPT, KEEP_ALIVE, DISCONNECT = 0x10, 0x11, 0x12, 0x13, 0x14
UNRELIABLE, RELIABLE, ACK = 0x40, 0x80, 0xC0


class Srp:
    """One record. Addresses are (host, port) pairs; times are milliseconds."""

    def __init__(self, receive_queue=64, send_queue=64):
        self.receive_queue = receive_queue
        self.send_queue = send_queue
        self.state = IDLE
        self.peer = None
        self.expected_host = None
        self.fixed = False
        self.stats = {"sent": 0, "received": 0, "resent": 0, "repeats": 0}
        self.kinds_seen = []
        self._reset(0)

    def _reset(self, now):
        self.received = []          # [(kind, payload)]
        self.queue = []             # [(number, payload)], oldest first
        self.in_flight_at = None    # when the oldest last went, None while unsent
        self.next_unreliable = 0
        self.next_reliable = 0
        self.last_reliable = -1
        self.last_send = now - 1000
        self.out = []

    def listen(self, now, peer=None):
        self._reset(now)
        self.peer = peer
        self.expected_host = peer[0] if peer else None
        self.fixed = False
        self.state = LISTENING

    def connect(self, peer, now):
        self._reset(now)
        self.peer = peer
        self.fixed = True
        self.state = CONNECTING

    def _emit(self, data, now, to=None):
        self.out.append((bytes(data), to or self.peer))
        self.last_send = now
        self.stats["sent"] += 1

    def send(self, payload, reliable, now):
        if self.state != CONNECTED:
            return -2
        if not reliable:
            self._emit(bytes([UNRELIABLE + self.next_unreliable]) + payload, now)
            self.next_unreliable = (self.next_unreliable + 1) % 64
            return 1
        if len(self.queue) >= self.send_queue:
            return 0
        self.queue.append((self.next_reliable, bytes(payload)))
        self.next_reliable = (self.next_reliable + 1) % 64
        self.poll_into(now)
        return len(self.queue)

    def close(self, now):
        if self.state == CONNECTED:
            self._emit(bytes([DISCONNECT]), now)
        self.state = IDLE

    def datagram(self, data, source, now):
        if not data:
            return
        kind = data[0]
        self.kinds_seen.append(kind)
        from_peer = self.fixed and source == self.peer
        if kind == REQUEST:
            if self.state == LISTENING and self.expected_host in (None, source[0]):
                self.peer, self.fixed, self.state = source, True, CONNECTED
            elif not from_peer:
                return
            self._emit(bytes([ACCEPT]), now, to=source)
        elif kind == HELLO:
            if self.state == CONNECTING and source[0] == self.peer[0]:
                self.peer = source
        elif kind == ACCEPT:
            if from_peer and self.state == CONNECTING:
                self.state = CONNECTED
        elif kind == DISCONNECT:
            if from_peer and self.state == CONNECTED:
                self.state = CLOSED
        elif kind >= UNRELIABLE and self.state == CONNECTED and from_peer:
            number = kind & 0x3F
            if kind < RELIABLE:
                if self.receive_queue - len(self.received) > self.receive_queue // 8:
                    self.received.append((UNRELIABLE, data[1:]))
            elif kind < ACK:
                if len(self.received) >= self.receive_queue:
                    return
                if number == (self.last_reliable + 1) % 64:
                    self.received.append((RELIABLE, data[1:]))
                    self.last_reliable = number
                    self._emit(bytes([ACK + number]), now)
                elif number == self.last_reliable:
                    self.stats["repeats"] += 1
                    self._emit(bytes([ACK + number]), now)
            elif self.queue and self.in_flight_at is not None and self.queue[0][0] == number:
                self.queue.pop(0)
                self.in_flight_at = None
        self.stats["received"] += 1
        self.poll_into(now)

    def poll_into(self, now):
        if self.state in (CONNECTING, LISTENING) and self.peer and now - self.last_send >= 1000:
            self._emit(bytes([REQUEST if self.state == CONNECTING else HELLO]), now)
        if self.state != CONNECTED:
            return
        if not self.queue:
            if now - self.last_send > 5000:
                self._emit(bytes([KEEP_ALIVE]), now)
        elif self.in_flight_at is None or now - self.in_flight_at >= 250:
            if self.in_flight_at is not None:
                self.stats["resent"] += 1
            number, payload = self.queue[0]
            self._emit(bytes([RELIABLE + number]) + payload, now)
            self.in_flight_at = now

    def poll(self, now):
        """Runs the timers; the datagrams due, as (bytes, (host, port))."""
        self.poll_into(now)
        out, self.out = self.out, []
        return out

    def receive(self):
        return self.received.pop(0) if self.received else None


def main(lines=None, write=None):
    from . import net
    from .faults import Faults
    from .line_peer import serve

    endpoint = None

    def open_endpoint(args, listen):
        nonlocal endpoint
        if endpoint is not None:
            endpoint.close()
        engine = Srp()
        endpoint = net.Endpoint(int(args[0]) if listen else 0, engine)
        now = net.now_ms()
        with endpoint.lock:
            if listen:
                peer = ("127.0.0.1", int(args[1])) if len(args) > 1 else None
                engine.listen(now, peer)
            else:
                engine.connect(("127.0.0.1", int(args[0])), now)
        return "port %d" % endpoint.port

    def faults(args):
        seed, loss, duplicate = args
        endpoint.set_faults(Faults(int(seed), float(loss), float(duplicate)))
        return "ok"

    def send(args, reliable):
        payload = bytes.fromhex(args[0]) if args else b""
        return "sent %d" % endpoint.call(lambda: endpoint.engine.send(payload, reliable, net.now_ms()))

    def recv(args):
        item = []

        def take():
            got = endpoint.engine.receive()
            if got is not None:
                item.append(got)
            return bool(item)
        endpoint.wait(take, float(args[0]))
        return "recv %d %s" % (item[0][0], item[0][1].hex()) if item else "none"

    def wait(args):
        state = int(args[0])
        endpoint.wait(lambda: endpoint.engine.state == state, float(args[1]))
        return "state %d" % endpoint.call(lambda: endpoint.engine.state)

    def raw(args):
        data = bytes.fromhex(args[0])
        endpoint.call(lambda: endpoint.socket.sendto(data, endpoint.engine.peer))
        return "sent"

    def kinds(args):
        def take():
            seen, endpoint.engine.kinds_seen = endpoint.engine.kinds_seen, []
            return bytes(seen).hex()
        return "kinds " + endpoint.call(take)

    def stats(args):
        stats = endpoint.call(lambda: dict(endpoint.engine.stats))
        return "stats " + " ".join("%s=%d" % kv for kv in sorted(stats.items()))

    serve({"listen": lambda args: open_endpoint(args, True),
           "connect": lambda args: open_endpoint(args, False),
           "faults": faults, "send": lambda args: send(args, True),
           "sendu": lambda args: send(args, False), "recv": recv, "wait": wait, "raw": raw,
           "kinds": kinds, "stats": stats}, lines, write)
    if endpoint is not None:
        endpoint.close()


if __name__ == "__main__":
    main()
