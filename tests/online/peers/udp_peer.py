"""A datagram peer on 127.0.0.1 for the socket layer's tests, driven by lines on stdin.

  send PORT HEX        sends the bytes to 127.0.0.1:PORT, answers "sent"
  sendsized PORT N     sends N bytes (byte i is i mod 251), answers "sent"
  recv SECONDS         answers "recv FROMPORT HEX" with the next datagram, or "none"
It prints "port N" with its own port first and ends at the end of its input.
"""

import select
import socket
import sys

peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
peer.bind(("127.0.0.1", 0))
print("port", peer.getsockname()[1], flush=True)

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "send":
        payload = bytes.fromhex(words[2]) if len(words) > 2 else b""
        peer.sendto(payload, ("127.0.0.1", int(words[1])))
        print("sent", flush=True)
    elif words[0] == "sendsized":
        payload = bytes(i % 251 for i in range(int(words[2])))
        peer.sendto(payload, ("127.0.0.1", int(words[1])))
        print("sent", flush=True)
    elif words[0] == "recv":
        ready, _, _ = select.select([peer], [], [], float(words[1]))
        if ready:
            data, source = peer.recvfrom(65536)
            print("recv", source[1], data.hex(), flush=True)
        else:
            print("none", flush=True)
