"""Serial comm frames, a link engine over them, and a line protocol for C++ tests.

Frame on the line:
  'G' 'S'  n (payload length, 0 to 255)  n ^ 0xFF
  sequence word and acknowledgement word, 4 bytes each, least significant byte first
  n payload bytes
  checksum of the n + 8 bytes from the sequence word on (h = h * 13 + byte, 16 bits),
  least significant byte first
  '\\r' '\\n'
Sequence words: 1 connection request, 2 accepted, 3 disconnect (acknowledgement word: the
connection identifier), 4 resend from the acknowledgement word's number; data numbers count
from 101, their acknowledgement word the last number received in order. An empty data frame is
a keep-alive.

python3 -m client.serial_frames reads commands and answers one line each:
  open PATH               the terminal device (a socat PTY link); "ok"
  listen | connect        start the link engine; "ok"
  wait STATE SECONDS      "state S" once STATE (4 connected, 7 closed) is reached or time is up
  send HEX                a data packet; "sent"
  recv SECONDS            "recv HEX" with the next data packet, or "none"
  frame SECONDS           "frame SEQ ACK HEX" of the next frame we received (any), or "none"
  raw HEX                 bytes written as they are; "sent"
  mute                    we send nothing more, not even acknowledgements; "ok"
  stats                   "stats bad=N frames=N"
"""

import os
import select
import struct
import threading
import time

REQUEST, ACCEPT, DISCONNECT, RESEND_FROM = 1, 2, 3, 4
FIRST = 101
IDLE, CONNECTING, LISTENING, CONNECTED, CLOSED = 1, 2, 3, 4, 7


def checksum(data):
    h = 0
    for byte in data:
        h = (h * 13 + byte) & 0xFFFF
    return h


def encode(sequence, ack, payload=b""):
    payload = bytes(payload)
    if len(payload) > 255:
        raise ValueError("a frame carries at most 255 bytes")
    body = struct.pack("<II", sequence & 0xFFFFFFFF, ack & 0xFFFFFFFF) + payload
    return (b"GS" + bytes([len(payload), len(payload) ^ 0xFF]) + body +
            struct.pack("<H", checksum(body)) + b"\r\n")


def scan(data):
    """(frames, consumed, bad) of a receive buffer: the good frames as (sequence, ack,
    payload), how many leading bytes are used up, and how many frame starts were skipped."""
    frames, bad, i = [], 0, 0
    while i < len(data):
        if data[i] != 0x47:
            i += 1
            continue
        if i + 1 >= len(data):
            break
        if data[i + 1] != 0x53:
            i += 1
            continue
        if i + 4 > len(data):
            break
        n = data[i + 2]
        if data[i + 3] != n ^ 0xFF:
            bad += 1
            i += 1
            continue
        if i + n + 16 > len(data):
            break
        body = data[i + 4:i + 12 + n]
        (stored,) = struct.unpack("<H", data[i + 12 + n:i + 14 + n])
        if data[i + 14 + n:i + 16 + n] != b"\r\n" or stored != checksum(body):
            bad += 1
            i += 1
            continue
        sequence, ack = struct.unpack("<II", body[:8])
        frames.append((sequence, ack, bytes(body[8:])))
        i += n + 16
    return frames, i, bad


class Link:
    """The protocol without I/O: frames in, bytes out; times in milliseconds."""

    def __init__(self):
        self.state = IDLE
        self.identifier = 0
        self.expected = FIRST
        self.next = FIRST
        self.unacked = []  # [(number, payload)]
        self.received = []
        self.out = bytearray()
        self.last_send = -10000
        self.owed = False
        self.muted = False
        self.lose = 0  # data frames still to be lost on the line, as noise would

    def _emit(self, sequence, ack, payload=b"", now=0):
        if self.muted:
            return
        self.out += encode(sequence, ack, payload)
        self.last_send = now

    def listen(self):
        self.state = LISTENING

    def connect(self, now):
        self.state = CONNECTING
        self.identifier = 0x5EE1A1 ^ (now & 0xFFFF) or 1

    def send(self, payload, now):
        self.unacked.append((self.next, bytes(payload)))
        self._emit(self.next, self.expected - 1, payload, now)
        self.next += 1

    def frame(self, sequence, ack, payload, now):
        if self.lose > 0 and sequence >= FIRST and payload:
            self.lose -= 1
            return
        if self.state == LISTENING:
            if sequence == REQUEST and not payload and ack:
                self.identifier, self.state = ack, CONNECTED
                self._emit(ACCEPT, ack, now=now)
            return
        if self.state not in (CONNECTING, CONNECTED):
            return
        if sequence in (REQUEST, ACCEPT, DISCONNECT):
            if ack != self.identifier:
                return
            if sequence == REQUEST:
                self._emit(ACCEPT, ack, now=now)
            elif sequence == ACCEPT and self.state == CONNECTING:
                self.state = CONNECTED
            elif sequence == DISCONNECT and self.state == CONNECTED:
                self.state, self.identifier = CLOSED, 0
            return
        if self.state != CONNECTED:
            return
        if sequence == RESEND_FROM:
            self.unacked = [p for p in self.unacked if p[0] >= ack]
            for number, data in self.unacked:
                self._emit(number, self.expected - 1, data, now)
            return
        if sequence < FIRST:
            return
        self.unacked = [p for p in self.unacked if p[0] > ack]
        if sequence > self.expected:
            self._emit(RESEND_FROM, self.expected, now=now)
        elif sequence == self.expected and payload:
            self.received.append(payload)
            self.expected += 1
            self.owed = True

    def poll(self, now):
        if self.state == CONNECTING and now - self.last_send > 1000:
            self._emit(REQUEST, self.identifier, now=now)
        if self.state == CONNECTED and (self.owed and now - self.last_send > 50 or
                                        now - self.last_send > 1000):
            self._emit(self.next, self.expected - 1, now=now)
            self.owed = False
        out, self.out = bytes(self.out), bytearray()
        return out


def main(lines=None, write=None):
    import termios
    import tty

    from .line_peer import serve

    lock = threading.Condition()
    link = Link()
    seen = []
    stats = {"bad": 0, "frames": 0}
    port = {"fd": None}
    running = [True]

    def now_ms():
        return int(time.monotonic() * 1000)

    def pump():
        buffer = b""
        while running[0]:
            fd = port["fd"]
            if fd is None:
                time.sleep(0.02)
                continue
            ready, _, _ = select.select([fd], [], [], 0.02)
            data = b""
            if ready:
                try:
                    data = os.read(fd, 4096)
                except BlockingIOError:
                    data = b""
                except OSError:
                    break
            with lock:
                buffer += data
                frames, used, bad = scan(buffer)
                buffer = buffer[used:]
                stats["bad"] += bad
                now = now_ms()
                for frame in frames:
                    stats["frames"] += 1
                    seen.append(frame)
                    link.frame(*frame, now)
                out = link.poll(now)
                if out:
                    os.write(fd, out)
                lock.notify_all()

    thread = threading.Thread(target=pump, daemon=True)
    thread.start()

    def wait(condition, seconds):
        deadline = time.monotonic() + seconds
        with lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                lock.wait(min(left, 0.05))
            return True

    def open_port(args):
        fd = os.open(args[0], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)
        attributes = termios.tcgetattr(fd)
        attributes[0] &= ~(termios.IXON | termios.IXOFF)
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        with lock:
            port["fd"] = fd
        return "ok"

    def start(args, listen):
        with lock:
            link.listen() if listen else link.connect(now_ms())
        return "ok"

    def wait_state(args):
        state = int(args[0])
        wait(lambda: link.state == state, float(args[1]))
        return "state %d" % link.state

    def send(args):
        with lock:
            link.send(bytes.fromhex(args[0]) if args else b"", now_ms())
        return "sent"

    def recv(args):
        got = wait(lambda: bool(link.received), float(args[0]))
        with lock:
            return "recv %s" % link.received.pop(0).hex() if got else "none"

    def frame(args):
        got = wait(lambda: bool(seen), float(args[0]))
        with lock:
            if not got:
                return "none"
            sequence, ack, payload = seen.pop(0)
            return "frame %d %d %s" % (sequence, ack, payload.hex() or "-")

    def raw(args):
        data = bytes.fromhex(args[0])
        with lock:
            os.write(port["fd"], data)
        return "sent"

    def lose(args):
        with lock:
            link.lose = int(args[0])
        return "ok"

    def mute(args):
        with lock:
            link.muted = True
        return "ok"

    def report(args):
        with lock:
            return "stats bad=%d frames=%d" % (stats["bad"], stats["frames"])

    serve({"open": open_port, "listen": lambda args: start(args, True),
           "connect": lambda args: start(args, False), "wait": wait_state, "send": send,
           "recv": recv, "frame": frame, "raw": raw, "lose": lose, "mute": mute, "stats": report},
          lines, write)
    running[0] = False
    thread.join()


if __name__ == "__main__":
    main()
