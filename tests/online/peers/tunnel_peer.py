"""The far end of a UDP tunnel, written from the packet format alone, driven by lines on stdin.

  open KEYHEX PORT FLAGS   the tunnel's key text (hex, may be "-" for none), the other end's
                           UDP port and the 8 port flags as 8 digits ("10000000")
  mode enc|plain           packet mode (default enc)
  send [hold] I:HEX ...    one packet of sub-packets (port index I, data HEX) in the order
                           given; answers "sent LEN", or "held LEN" to keep it for "sendheld"
  sendheld                 sends the held packet, answers "sent LEN"
  jump UNITS               advances the send key stream and position by UNITS 4-byte units
  raw HEX                  sends the bytes as they are, answers "sent LEN"
  recv SECONDS             answers "recv RAWHEX I:HEX ..." with the next packet decoded,
                           "bad RAWHEX" when it does not decode, or "none"
  relay I PORT             from now on a thread carries port index I: its sub-packets go as
                           datagrams from a socket of its own to PORT on the own address, and
                           what that socket gets goes back as sub-packets of I; answers
                           "relaying RPORT" with that socket's port
  unrelay                  stops the thread, answers "relayed IN OUT" with the datagrams carried
It prints "port N" with its own port first and ends at the end of its input. Arguments: the
address to bind and the other end's address (both 127.0.0.1 when absent), for a peer on
another host of a private LAN.
"""

import select
import socket
import sys
import threading


class Rc4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        if key:
            for i in range(256):
                j = (j + s[i] + key[i % len(key)]) & 0xFF
                s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def stream(self, count):
        s, i, j = self.s, self.i, self.j
        out = bytearray(count)
        for n in range(count):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[n] = s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return out

    def xor(self, data):
        return bytes(a ^ b for a, b in zip(data, self.stream(len(data))))


class Direction:
    """One direction's key stream; the position counts 4-byte units."""

    def __init__(self, key):
        self.rc4 = Rc4(key)
        self.units = 0

    def spend(self, span):
        units, rest = divmod(span, 4)
        if rest:
            self.rc4.stream(4 - rest)
            units += 1
        self.units += units


peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
OWN = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
OTHER = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
peer.bind((OWN, 0))
print("port", peer.getsockname()[1], flush=True)

encrypted = True
flags = [0] * 8
other = 0
send_dir = recv_dir = None
held = None


def build(subs):
    global send_dir
    headers = bytearray()
    data = bytearray()
    enc_data = 0
    for index, payload in subs:
        headers += bytes([(len(payload) >> 4) & 0xFF, ((len(payload) & 0xF) << 4) | index])
        data += payload
        if flags[index] & 1:
            enc_data += len(payload)
    body = headers + data
    span = len(headers) + enc_data
    if encrypted:
        head = bytes([(send_dir.units >> 8) & 0xFF, send_dir.units & 0xFF])
        body = send_dir.rc4.xor(body[:span]) + body[span:]
        send_dir.spend(span)
    else:
        head = bytes([span & 0xFF, span >> 8])
    return head + bytes(body)


def decode(packet):
    """The sub-packets as (index, data), or None; the receive state moves only on success."""
    if len(packet) < 4:
        return None
    if encrypted:
        position = (packet[0] << 8) | packet[1]
        if position != recv_dir.units & 0xFFFF:
            return None  # the server's tunnel sends in order on loopback
        saved = (list(recv_dir.rc4.s), recv_dir.rc4.i, recv_dir.rc4.j)
        total, n, headers, enc_data = 2, 0, [], 0
        while total < len(packet) and n < 8 and 2 + 2 * n + 2 <= len(packet):
            h = recv_dir.rc4.xor(packet[2 + 2 * n:4 + 2 * n])
            length, index = (h[0] << 4) | (h[1] >> 4), h[1] & 0xF
            headers.append((index, length))
            if index < 8 and flags[index] & 1:
                enc_data += length
            total += length + 2
            n += 1
        if total != len(packet):
            recv_dir.rc4.s, recv_dir.rc4.i, recv_dir.rc4.j = saved
            return None
        start = 2 + 2 * n
        body = recv_dir.rc4.xor(packet[start:start + enc_data]) + packet[start + enc_data:]
        recv_dir.spend(2 * n + enc_data)
    else:
        total, n, headers = 0, 0, []
        while total < len(packet) - 2 and n < 8:
            h = packet[2 + 2 * n:4 + 2 * n]
            length, index = (h[0] << 4) | (h[1] >> 4), h[1] & 0xF
            headers.append((index, length))
            total += length + 2
            n += 1
        if total != len(packet) - 2:
            return None
        body = packet[2 + 2 * n:]
    subs, at = [], 0
    for index, length in headers:
        subs.append((index, body[at:at + length]))
        at += length
    return subs


relay_stop = threading.Event()
relay_thread = None
relay_counts = [0, 0]


def relay_loop(index, relay, target):
    while not relay_stop.is_set():
        ready, _, _ = select.select([peer, relay], [], [], 0.05)
        for sock in ready:
            data, _ = sock.recvfrom(65536)
            if sock is peer:
                for sub_index, payload in decode(data) or []:
                    if sub_index == index:
                        relay.sendto(payload, target)
                        relay_counts[0] += 1
            else:
                peer.sendto(build([(index, data)]), (OTHER, other))
                relay_counts[1] += 1


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    command = words[0]
    if command == "open":
        key = b"" if words[1] == "-" else bytes.fromhex(words[1])
        other = int(words[2])
        flags = [int(c) for c in words[3]]
        send_dir, recv_dir = Direction(key), Direction(key)
        print("opened", flush=True)
    elif command == "mode":
        encrypted = words[1] == "enc"
        print("mode", words[1], flush=True)
    elif command == "send":
        hold = len(words) > 1 and words[1] == "hold"
        subs = []
        for word in words[2 if hold else 1:]:
            index, _, payload = word.partition(":")
            subs.append((int(index), bytes.fromhex(payload)))
        packet = build(subs)
        if hold:
            held = packet
            print("held", len(packet), flush=True)
        else:
            peer.sendto(packet, (OTHER, other))
            print("sent", len(packet), flush=True)
    elif command == "sendheld":
        peer.sendto(held, (OTHER, other))
        print("sent", len(held), flush=True)
    elif command == "jump":
        units = int(words[1])
        send_dir.rc4.stream(4 * units)
        send_dir.units += units
        print("jumped", flush=True)
    elif command == "raw":
        packet = bytes.fromhex(words[1])
        peer.sendto(packet, (OTHER, other))
        print("sent", len(packet), flush=True)
    elif command == "relay":
        relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        relay.bind((OWN, 0))
        relay_thread = threading.Thread(target=relay_loop, daemon=True,
                                        args=(int(words[1]), relay, (OWN, int(words[2]))))
        relay_thread.start()
        print("relaying", relay.getsockname()[1], flush=True)
    elif command == "unrelay":
        relay_stop.set()
        relay_thread.join()
        print("relayed", relay_counts[0], relay_counts[1], flush=True)
    elif command == "recv":
        ready, _, _ = select.select([peer], [], [], float(words[1]))
        if not ready:
            print("none", flush=True)
            continue
        packet, _ = peer.recvfrom(65536)
        subs = decode(packet)
        if subs is None:
            print("bad", packet.hex(), flush=True)
        else:
            print("recv", packet.hex(), *("%d:%s" % (i, d.hex()) for i, d in subs), flush=True)
