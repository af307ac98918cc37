"""A joined member of a hosted game: the side that connects to the host's game port over UDP
comm and runs a game link on it, in real time on its own socket.

It works out what the host expects by itself: both address names ("$%08x$%08x" of public and
private address unless given), the link name (the host's first, since the host listens), the
"#" identifier from it, and the connect text "host:local port:remote port#link name".
"""

import socket
import threading
import time

from . import commudp, gamelink, ident
from .faults import Faults


def now_ms():
    return int(time.monotonic() * 1000)


class Member:
    def __init__(self, host_address, host_port, address="127.0.0.2", port=0,
                 host_public=None, host_private=None, public=None, private=None,
                 host_name=None, name=None, faults=None):
        """Binds (address, port), port 0 meaning any, and connects to the host's game port;
        `faults` (faults.Faults) apply from the first datagram on."""
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, port))
        self.socket.settimeout(0.005)
        self.address, self.port = self.socket.getsockname()
        self.host = (host_address, host_port)
        self.host_name = host_name or ident.address_name(host_public or host_address,
                                                         host_private or host_address)
        self.name = name or ident.address_name(public or address, private or address)
        self.link_name = ident.link_name(self.host_name, self.name)
        self.identifier = ident.text_hash(self.link_name)
        self.connect_text = "%s:%d:%d#%s" % (host_address, self.port, host_port, self.link_name)

        self.engine = commudp.CommUdp()
        self.link = gamelink.GameLink(self.engine, now_ms())
        self.faults = faults
        self.lock = threading.Condition()
        with self.lock:
            self.engine.connect(self.connect_text, now_ms())
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _emit(self, datagrams, now):
        for data, destination in datagrams:
            if self.faults is None:
                self.socket.sendto(data, destination)
            else:
                self.faults.send(data, destination, now)
        if self.faults is not None:
            for data, destination in self.faults.due(now):
                self.socket.sendto(data, destination)

    def _run(self):
        while self.running:
            try:
                data, source = self.socket.recvfrom(65536)
            except socket.timeout:
                data = None
            except OSError:
                break
            now = now_ms()
            with self.lock:
                if data is not None:
                    self.link.datagram(data, source, now)
                self._emit(self.link.poll(now), now)
                self.lock.notify_all()

    def set_faults(self, faults):
        """Seeded faults (faults.Faults) on every datagram this member sends."""
        with self.lock:
            self.faults = faults

    def wait(self, condition, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(min(left, 0.05))
            return True

    def connected(self, seconds=10):
        return self.wait(lambda: self.engine.state == commudp.CONNECTED, seconds)

    def send(self, kind, payload):
        with self.lock:
            now = now_ms()
            result = self.link.send(kind, payload, now)
            self._emit(self.engine.poll(now), now)
            return result

    def receive(self, seconds=10):
        """(kind, payload) of the next packet, or None when none came in time."""
        item = []

        def take():
            got = self.link.receive()
            if got is not None:
                item.append(got)
            return bool(item)
        self.wait(take, seconds)
        return item[0] if item else None

    def disconnect(self):
        """Sends the link's disconnect at once, then closes."""
        with self.lock:
            self.link.disconnect(now_ms())
            self._emit(self.engine.out, now_ms())
            self.engine.out = []
        self.close()

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


__all__ = ["Member", "Faults"]
