#!/usr/bin/env python3
"""A proxy on 127.0.0.1 in front of an SSL 3.0 server that re-cuts the server's records.

ssl_record_cutter.py UPSTREAM_PORT

Each command on standard input opens a listener for one connection and answers
"port P" (or "error TEXT"). The connection is relayed to 127.0.0.1:UPSTREAM_PORT; what the
client sends passes untouched. Of the server's records, those before its ChangeCipherSpec
are plaintext and are rewritten as the command says; from the ChangeCipherSpec on
everything passes untouched:
  cut N     the bytes of each handshake record go out in records of N bytes (the last one
            shorter), so messages are split at every position a size of N gives and records
            also carry the end of one message and the start of the next
  join      the handshake records of one flight go out as one record (up to 16384 bytes)
  ccs HEX   the body of the server's ChangeCipherSpec record is replaced by the bytes HEX
  plain     nothing is changed
Several small records are written at once, so that one read may hold several of them.
The proxy ends when its standard input closes.
"""

import socket
import sys
import threading

HANDSHAKE = 22
CHANGE_CIPHER_SPEC = 20
MAX_RECORD = 16384


def read_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def record(kind, body):
    return bytes([kind, 3, 0, len(body) >> 8, len(body) & 0xFF]) + body


def pump_client(client, server):
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            server.sendall(data)
    except OSError:
        pass
    try:
        server.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def handshake_bytes_pending(server):
    """True when more of the server's flight is already waiting (the flight goes on)."""
    try:
        return len(server.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)) > 0
    except BlockingIOError:
        return False
    except OSError:
        return False


def pump_server(server, client, plan):
    kind, argument = plan
    joined = b""
    ciphered = False
    try:
        while True:
            header = read_exact(server, 5)
            if header is None:
                break
            body = read_exact(server, header[3] << 8 | header[4])
            if body is None:
                break
            if ciphered or kind == "plain":
                client.sendall(header + body)
            elif header[0] == HANDSHAKE and kind == "cut":
                client.sendall(b"".join(record(HANDSHAKE, body[at:at + argument])
                                        for at in range(0, len(body), argument)))
            elif header[0] == HANDSHAKE and kind == "join":
                joined += body
                if len(joined) >= MAX_RECORD or not handshake_bytes_pending(server):
                    client.sendall(record(HANDSHAKE, joined[:MAX_RECORD]))
                    joined = joined[MAX_RECORD:]
            elif header[0] == CHANGE_CIPHER_SPEC and kind == "ccs":
                client.sendall(record(CHANGE_CIPHER_SPEC, argument))
            else:
                client.sendall(header + body)
            if header[0] == CHANGE_CIPHER_SPEC:
                ciphered = True
    except OSError:
        pass
    try:
        client.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve_one(listener, upstream_port, plan):
    with listener:
        listener.settimeout(120)
        try:
            client, _ = listener.accept()
        except OSError:
            return
    with client:
        try:
            server = socket.create_connection(("127.0.0.1", upstream_port), timeout=120)
        except OSError:
            return
        with server:
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # Blocking from here on: the pumps end when their peer closes.
            server.settimeout(None)
            client.settimeout(None)
            upward = threading.Thread(target=pump_client, args=(client, server), daemon=True)
            upward.start()
            pump_server(server, client, plan)
            upward.join()


def parse(line):
    words = line.split()
    if words[0] == "cut" and len(words) == 2 and int(words[1]) > 0:
        return "cut", int(words[1])
    if words[0] == "ccs" and len(words) == 2:
        return "ccs", bytes.fromhex(words[1])
    if words[0] in ("join", "plain") and len(words) == 1:
        return words[0], None
    raise ValueError(line)


def main():
    upstream_port = int(sys.argv[1])
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            plan = parse(line)
        except ValueError:
            print("error " + line.strip(), flush=True)
            continue
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        print("port %d" % listener.getsockname()[1], flush=True)
        threading.Thread(target=serve_one, args=(listener, upstream_port, plan), daemon=True).start()


if __name__ == "__main__":
    main()
