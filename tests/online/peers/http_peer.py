"""A scripted HTTP server on 127.0.0.1 for the HTTP client's tests, driven by lines on stdin.

It prints "port N" first. Each command line is answered with "queued"; the actions are used
by the requests in their order of arrival, whatever connection brings them:
  answer HEX [close] [bytewise]   send these bytes as the answer; "close" closes the
                                  connection after them, "bytewise" sends one byte at a time
  drop                            close the connection without an answer
  silent                          send nothing and keep the connection open
With no action queued a request is dropped. Each request received is reported as
"request CONN HEX", CONN counting connections from 1; the request is its header up to the
blank line and as many body bytes as its Content-Length says.
"""

import re
import socket
import sys
import threading

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(16)
print("port", server.getsockname()[1], flush=True)

lock = threading.Lock()
actions = []
connections = 0
held = []  # silent connections stay open until the end


def say(*words):
    with lock:
        print(*words, flush=True)


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, pending
        pending += data
    end = pending.index(b"\r\n\r\n") + 4
    match = re.search(rb"\r\nContent-Length:\s*(\d+)", pending[:end], re.I)
    total = end + (int(match.group(1)) if match else 0)
    while len(pending) < total:
        data = conn.recv(65536)
        if not data:
            break
        pending += data
    return pending[:total], pending[total:]


def serve(conn, number):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    while True:
        request, pending = read_request(conn, pending)
        if request is None:
            conn.close()
            return
        with lock:
            action = actions.pop(0) if actions else ["drop"]
        say("request", number, request.hex())
        if action[0] == "drop":
            conn.close()
            return
        if action[0] == "silent":
            held.append(conn)
            return
        answer = bytes.fromhex(action[1])
        try:
            if "bytewise" in action:
                for i in range(len(answer)):
                    conn.sendall(answer[i:i + 1])
            else:
                conn.sendall(answer)
        except OSError:
            return
        if "close" in action:
            conn.close()
            return


def accept():
    global connections
    while True:
        conn, _ = server.accept()
        with lock:
            connections += 1
            number = connections
        threading.Thread(target=serve, args=(conn, number), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    with lock:
        actions.append(words)
    say("queued")
