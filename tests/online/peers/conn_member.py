"""Members of a lobby game for the ConnApi tests, written from the wire formats: each one a
UDP comm record (tools/client/commudp.py) on its own 127.0.0.x address, carrying game link
datagrams (payload, optional 12-byte trailer, kind byte). A member works out its link name
("listener-connector" of the two address names) and connection identifier by itself.

One process serves many members, driven by lines on stdin; every command answers one line:

  join NAME ADDR PORT OWN PEER PEERADDR PEERPORT   the connecting side: binds ADDR:PORT and
                        connects to PEERADDR:PEERPORT under "PEER-OWN"; "ok NAME"
  host NAME ADDR PORT OWN PEER PEERADDR PEERPORT   the listening side, expecting that peer,
                        under "OWN-PEER"; "ok NAME"
  wait NAME STATE SECONDS   "state S" once the record reaches STATE or the time is up
  send NAME KIND HEX        one game packet; "sent RESULT"
  recv NAME SECONDS         "recv KIND HEX" of the next delivered packet, or "none"
  mute NAME                 sends nothing more, not even acknowledgements; "ok"
  close NAME                disconnects and closes; "ok"
It ends at the end of its input.
"""

import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))

from client import commudp  # noqa: E402

KEEPALIVE_MS = 500
TRAILER = 0x40


def now_ms():
    return int(time.monotonic() * 1000)


class Member:
    def __init__(self, address, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        self.socket.setblocking(False)
        self.engine = commudp.CommUdp()
        self.muted = False
        self.delivered = []
        self.last_keepalive = 0

    def flush(self, datagrams):
        for data, destination in datagrams:
            if not self.muted and destination is not None:
                try:
                    self.socket.sendto(data, destination)
                except OSError:
                    pass

    def take(self):
        while True:
            got = self.engine.receive()
            if got is None:
                return
            data = got[1]
            if not data:
                continue
            kind = data[-1]
            body = data[:-1]
            if kind & TRAILER:
                if len(body) < 12:
                    continue
                body = body[:-12]
                kind &= ~TRAILER
            if kind != 0:
                self.delivered.append((kind, body))

    def poll(self, now):
        if self.engine.state == commudp.CONNECTED and not self.muted and \
                now - self.last_keepalive >= KEEPALIVE_MS:
            self.last_keepalive = now
            self.engine.send(b"\x00", reliable=False, now=now)
        self.flush(self.engine.poll(now))
        self.flush(self.engine.out)
        self.engine.out = []
        self.take()


def run(lines, write):
    members = {}

    def pump(seconds):
        deadline = time.monotonic() + seconds
        while True:
            sockets = [m.socket for m in members.values()]
            left = max(0.0, deadline - time.monotonic())
            ready = select.select(sockets, [], [], min(left, 0.01))[0] if sockets else []
            now = now_ms()
            for member in members.values():
                if member.socket in ready:
                    while True:
                        try:
                            data, source = member.socket.recvfrom(2048)
                        except (BlockingIOError, OSError):
                            break
                        if not member.muted:
                            member.engine.datagram(data, source, now)
                member.poll(now)
            if time.monotonic() >= deadline:
                return
            if not sockets:
                time.sleep(min(left, 0.01))

    def until(condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition() and time.monotonic() < deadline:
            pump(0.01)
        return condition()

    import threading
    queue = []
    lock = threading.Condition()

    def reader():
        for line in lines:
            with lock:
                queue.append(line)
                lock.notify_all()
        with lock:
            queue.append(None)
            lock.notify_all()

    threading.Thread(target=reader, daemon=True).start()
    while True:
        with lock:
            line = queue.pop(0) if queue else ""
        if line is None:
            break
        if line == "":
            pump(0.01)
            continue
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command in ("join", "host"):
                name, address, port, own, peer, peer_address, peer_port = args
                member = Member(address, int(port))
                now = now_ms()
                if command == "join":
                    text = "%s:%s:%s#%s-%s" % (peer_address, port, peer_port, peer, own)
                    member.engine.connect(text, now)
                else:
                    text = "%s:%s:%s#%s-%s" % (peer_address, port, peer_port, own, peer)
                    member.engine.listen(text, now)
                members[name] = member
                write("ok %s" % name)
            elif command == "wait":
                member = members[args[0]]
                state = int(args[1])
                until(lambda: member.engine.state == state, float(args[2]))
                write("state %d" % member.engine.state)
            elif command == "send":
                member = members[args[0]]
                kind = int(args[1], 0)
                payload = bytes.fromhex(args[2]) if len(args) > 2 and args[2] != "-" else b""
                result = member.engine.send(payload + bytes([kind]), reliable=kind != 5, now=now_ms())
                member.flush(member.engine.out)
                member.engine.out = []
                write("sent %d" % result)
            elif command == "recv":
                member = members[args[0]]
                until(lambda: bool(member.delivered), float(args[1]))
                if member.delivered:
                    kind, body = member.delivered.pop(0)
                    write("recv %d %s" % (kind, body.hex() or "-"))
                else:
                    write("none")
            elif command == "mute":
                members[args[0]].muted = True
                write("ok")
            elif command == "close":
                member = members.pop(args[0])
                if member.engine.state == commudp.CONNECTED:
                    member.engine._emit(commudp.DISCONNECT, member.engine.identifier, now=now_ms())
                    member.flush(member.engine.out)
                member.socket.close()
                write("ok")
            else:
                write("error unknown command")
        except Exception as error:  # a bad line is answered, never the end of the peer
            write("error %s" % error)
    for member in members.values():
        member.socket.close()


if __name__ == "__main__":
    run(sys.stdin, lambda text: print(text, flush=True))
