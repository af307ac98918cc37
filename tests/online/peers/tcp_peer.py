"""A stream peer on the loopback for TCP comm's tests, driven by lines on stdin.

  listen                   listens on 127.0.0.1, answers "port N"
  accept SECONDS           takes a connection, answers "accepted" or "none"
  connect PORT [SOURCE]    connects from SOURCE (an address) to 127.0.0.1:PORT, answers "connected"
  send HEX                 writes the bytes at once, answers "sent"
  trickle HEX              writes them one byte at a time, 20 ms apart, answers "sent"
  read N SECONDS           answers "read HEX" with exactly N bytes, or "short HEX" with what came
  closed SECONDS           answers "closed" when the other side has closed, else "open"
It ends at the end of its input.
"""

import select
import socket
import sys
import time

listener = None
conn = None


def read_exactly(count, seconds):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([conn], [], [], left)[0]:
            return data
        chunk = conn.recv(count - len(data))
        if not chunk:
            return data
        data += chunk
    return data


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    command = words[0]
    if command == "listen":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        print("port", listener.getsockname()[1], flush=True)
    elif command == "accept":
        ready = select.select([listener], [], [], float(words[1]))[0]
        if ready:
            conn, _ = listener.accept()
            print("accepted", flush=True)
        else:
            print("none", flush=True)
    elif command == "connect":
        if conn is not None:
            conn.close()
        conn = socket.socket()
        if len(words) > 2:
            conn.bind((words[2], 0))
        conn.connect(("127.0.0.1", int(words[1])))
        print("connected", flush=True)
    elif command in ("send", "trickle"):
        data = bytes.fromhex(words[1])
        if command == "send":
            conn.sendall(data)
        else:
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.02)
        print("sent", flush=True)
    elif command == "read":
        data = read_exactly(int(words[1]), float(words[2]))
        print("read" if len(data) == int(words[1]) else "short", data.hex(), flush=True)
    elif command == "closed":
        deadline = time.monotonic() + float(words[1])
        state = "open"
        while time.monotonic() < deadline:
            if select.select([conn], [], [], 0.05)[0]:
                try:
                    chunk = conn.recv(4096)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    state = "closed"
                    break
        print(state, flush=True)
