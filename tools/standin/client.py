"""The control channel's client for pytest: requests with replies, events kept in order."""

import json
import socket
import time


class Client:
    def __init__(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buffer = b""
        self.events = []
        self.next_id = 1
        self.timeout = timeout

    def _line(self, deadline):
        while b"\n" not in self.buffer:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("control channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, op, **fields):
        ident = self.next_id
        self.next_id += 1
        self.sock.sendall((json.dumps(dict(fields, op=op, id=ident)) + "\n").encode())
        deadline = time.monotonic() + self.timeout
        while True:
            message = self._line(deadline)
            if message.get("reply") == ident:
                return message
            self.events.append(message)

    def wait_event(self, predicate, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        for n, event in enumerate(self.events):
            if predicate(event):
                return self.events.pop(n)
        while True:
            message = self._line(deadline)
            if "reply" not in message and predicate(message):
                return message
            self.events.append(message)

    def close(self):
        self.sock.close()
