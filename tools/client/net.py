"""An engine on a real UDP socket on the loopback, in real time."""

import socket
import threading
import time

from . import commudp, ident
from .faults import Faults


def now_ms():
    return int(time.monotonic() * 1000)


class Endpoint:
    """A socket on 127.0.0.1 with an optional CommUdp engine. Without an engine, datagrams
    wait in `captured` for the caller; with one, they go to it."""

    def __init__(self, port=0, engine=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.socket.bind(("127.0.0.1", port))
        except OSError:
            self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.005)
        self.port = self.socket.getsockname()[1]
        self.engine = engine
        self.faults = None
        self.captured = []
        self.lock = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _send(self, data, destination, now):
        if self.faults is None:
            self.socket.sendto(data, destination)
        else:
            self.faults.send(data, destination, now)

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
                    if self.engine is None:
                        self.captured.append((source[1], data))
                    else:
                        self.engine.datagram(data, source, now)
                if self.engine is not None:
                    for out, destination in self.engine.poll(now):
                        self._send(out, destination, now)
                if self.faults is not None:
                    for out, destination in self.faults.due(now):
                        self.socket.sendto(out, destination)
                self.lock.notify_all()

    def set_faults(self, faults):
        with self.lock:
            self.faults = faults

    def raw(self, port, data):
        self.socket.sendto(data, ("127.0.0.1", port))

    def wait(self, condition, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(min(left, 0.05))
            return True

    def call(self, function):
        with self.lock:
            return function()

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def connect(text):
    engine = commudp.CommUdp()
    _address, local, _remote, _ident = ident.connect_ports(text)
    endpoint = Endpoint(local, engine)
    with endpoint.lock:
        engine.connect(text, now_ms())
    return endpoint


def listen(text):
    engine = commudp.CommUdp()
    _address, port, _port2, _ident = ident.split_address(text)
    endpoint = Endpoint(port, engine)
    with endpoint.lock:
        engine.listen(text, now_ms())
    return endpoint


__all__ = ["Endpoint", "Faults", "connect", "listen"]
