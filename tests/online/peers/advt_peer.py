"""A host of the LAN that announces services and listens to the others, written from the
384-byte packet format alone ("gTB", interval, big-endian stamp, then kind 32, name 32,
description 192 and endpoints 120 bytes, each text zero-padded). Driven by JSON lines on stdin,
one JSON answer per line:

  {"op": "advert", "kind", "name", "description", "endpoints", "interval", "stamp"}
        broadcasts one service packet to 255.255.255.255:9999; {"sent": LEN}
  {"op": "query"}                      broadcasts "?" as the kind; {"sent": 384}
  {"op": "raw", "hex": HEX}            broadcasts the bytes as they are; {"sent": LEN}
  {"op": "recv", "seconds": S}         the next datagram that arrived: {"from", "port",
                                       "length", "hex"} plus the fields when it is a packet;
                                       {"none": true} when none came in time
It binds 0.0.0.0:9999 (no address reuse, as a second program of one host would) and prints
{"bound": true}, or {"bound": false, "error": TEXT} and ends.
"""

import json
import select
import socket
import struct
import sys

SIZE = 384
FIELDS = (("kind", 8, 32), ("name", 40, 32), ("description", 72, 192), ("endpoints", 264, 120))


def say(value):
    print(json.dumps(value), flush=True)


def build(kind, name, description, endpoints, interval, stamp):
    packet = bytearray(SIZE)
    packet[0:3] = b"gTB"
    packet[3] = interval & 0xFF
    packet[4:8] = struct.pack(">I", stamp & 0xFFFFFFFF)
    for (field, offset, size), text in zip(FIELDS, (kind, name, description, endpoints)):
        data = text.encode("latin-1")[:size]
        packet[offset:offset + len(data)] = data
    return bytes(packet)


def fields(packet):
    out = {"interval": packet[3], "stamp": struct.unpack(">I", packet[4:8])[0]}
    for field, offset, size in FIELDS:
        out[field] = packet[offset:offset + size].split(b"\0", 1)[0].decode("latin-1")
    return out


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
try:
    sock.bind(("0.0.0.0", 9999))
except OSError as error:
    say({"bound": False, "error": str(error)})
    sys.exit(0)
say({"bound": True})
BROADCAST = ("255.255.255.255", 9999)

for line in sys.stdin:
    if not line.strip():
        continue
    request = json.loads(line)
    op = request["op"]
    if op == "advert":
        packet = build(request["kind"], request["name"], request.get("description", ""),
                       request.get("endpoints", ""), request.get("interval", 30),
                       request.get("stamp", 1))
        say({"sent": sock.sendto(packet, BROADCAST)})
    elif op == "query":
        say({"sent": sock.sendto(build("?", "", "", "", 0, 0), BROADCAST)})
    elif op == "raw":
        say({"sent": sock.sendto(bytes.fromhex(request["hex"]), BROADCAST)})
    elif op == "recv":
        ready, _, _ = select.select([sock], [], [], float(request.get("seconds", 10)))
        if not ready:
            say({"none": True})
            continue
        packet, (address, port) = sock.recvfrom(65536)
        answer = {"from": address, "port": port, "length": len(packet), "hex": packet.hex()}
        if len(packet) == SIZE and packet[0:3] == b"gTB":
            answer.update(fields(packet))
        say(answer)
    else:
        say({"error": "unknown op " + op})
