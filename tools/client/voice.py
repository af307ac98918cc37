"""The voice chat peer: its packets, and a scripted peer over UDP sockets driven by lines.

Packets (UDP payloads) begin with a 4-byte tag whose first three letters name them:
  COb  25 bytes: "COb", voice-enabled flag, name (20 bytes, zero-padded), 1 when the sender has
       had packets from this peer since its last port change
  PNG  4 bytes: "PNG", voice-enabled flag
  MIC  6 + n bytes: "MIC", 0, sequence number, n bytes of encoded frames, one ignored byte
  DSC  4 bytes: "DSC", 0

python3 -m client.voice reads one command per line and answers one line:
  open [HOST]                  -> "sock I PORT" (a new socket on HOST, 127.0.0.1, any port)
  send I PORT HEX              -> "sent N"       raw datagram from socket I to 127.0.0.1:PORT
  connect I PORT NAME VOICE HEARD                a connect packet ("-" is the empty name)
  ping I PORT VOICE                              a keep-alive
  bye I PORT                                     a disconnect
  voice I PORT SEQ CODEC FILE [FRAMES]           FRAMES (1) frames of the raw s16le FILE,
                                                 encoded with CODEC (dvi or lpcm), in one packet
  recv I SECONDS               -> the next packet: "none", or "from PORT " and its description
  expect I KIND SECONDS        -> the next packet of KIND (COb, PNG, MIC, DSC), others skipped;
                                  "none" when none came
  count I KIND SECONDS         -> "count N": packets of KIND within SECONDS, all read
Descriptions: "COb VOICE NAME HEARD", "PNG VOICE", "DSC", "MIC SEQ LENGTH HEX", "? HEX".
"""

import select
import socket
import struct
import time

from . import dvi
from .line_peer import serve

CONNECT, KEEPALIVE, VOICE, DISCONNECT = b"COb", b"PNG", b"MIC", b"DSC"
NAME_BYTES = 20
PACKET_DATA = 1024


def connect_packet(name, voice=1, heard=0):
    raw = name.encode("latin-1")[:NAME_BYTES]
    return CONNECT + bytes([voice]) + raw.ljust(NAME_BYTES, b"\0") + bytes([heard])


def keepalive_packet(voice=1):
    return KEEPALIVE + bytes([voice])


def disconnect_packet():
    return DISCONNECT + b"\0"


def voice_packet(sequence, frames):
    return VOICE + b"\0" + bytes([sequence & 0xFF]) + bytes(frames) + b"\0"


def parse(data):
    """(kind, fields) of a datagram; kind None when it is no packet of ours."""
    tag = data[:3]
    if tag == CONNECT and len(data) >= 25:
        name = data[4:24].split(b"\0", 1)[0].decode("latin-1")
        return "COb", {"voice": data[3], "name": name, "heard": data[24]}
    if tag == KEEPALIVE and len(data) >= 4:
        return "PNG", {"voice": data[3]}
    if tag == DISCONNECT and len(data) >= 4:
        return "DSC", {}
    if tag == VOICE and len(data) >= 6:
        return "MIC", {"sequence": data[4], "frames": data[5:-1]}
    return None, {}


def describe(data):
    kind, f = parse(data)
    if kind == "COb":
        return "COb %d %s %d" % (f["voice"], f["name"] or "-", f["heard"])
    if kind == "PNG":
        return "PNG %d" % f["voice"]
    if kind == "DSC":
        return "DSC"
    if kind == "MIC":
        return "MIC %d %d %s" % (f["sequence"], len(f["frames"]), f["frames"].hex())
    return "? " + data.hex()


def read_frames(path, count):
    """`count` frames of 1120 samples from a raw s16le file (short files padded with zeros)."""
    with open(path, "rb") as f:
        raw = f.read(count * dvi.FRAME_SAMPLES * 2)
    raw = raw.ljust(count * dvi.FRAME_SAMPLES * 2, b"\0")
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return [list(samples[i * dvi.FRAME_SAMPLES:(i + 1) * dvi.FRAME_SAMPLES]) for i in range(count)]


class Peer:
    def __init__(self):
        self.sockets = []

    def open(self, host="127.0.0.1"):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, 0))
        self.sockets.append(s)
        return len(self.sockets) - 1, s.getsockname()[1]

    def send(self, index, port, data):
        return self.sockets[index].sendto(data, ("127.0.0.1", port))

    def receive(self, index, seconds):
        """(port, data) of the next datagram, or None after `seconds`."""
        s = self.sockets[index]
        ready, _, _ = select.select([s], [], [], max(0.0, seconds))
        if not ready:
            return None
        data, source = s.recvfrom(4096)
        return source[1], data

    def expect(self, index, kind, seconds):
        end = time.monotonic() + seconds
        while True:
            got = self.receive(index, end - time.monotonic())
            if got is None:
                return None
            if parse(got[1])[0] == kind:
                return got


def main(lines=None, write=None):
    peer = Peer()
    encoder = dvi.DviEncoder()

    def voice(args):
        count = int(args[5]) if len(args) > 5 else 1
        frames = b""
        for samples in read_frames(args[4], count):
            frames += encoder.encode(samples) if args[3] == "dvi" else dvi.lpcm_encode(samples)
        return "sent %d" % peer.send(int(args[0]), int(args[1]), voice_packet(int(args[2]), frames))

    def connect(args):
        name = "" if args[2] == "-" else args[2]
        packet = connect_packet(name, int(args[3]), int(args[4]))
        return "sent %d" % peer.send(int(args[0]), int(args[1]), packet)

    def received(got):
        return "none" if got is None else "from %d %s" % (got[0], describe(got[1]))

    def count(args):
        end = time.monotonic() + float(args[2])
        n = 0
        while True:
            got = peer.receive(int(args[0]), end - time.monotonic())
            if got is None:
                break
            n += parse(got[1])[0] == args[1]
        return "count %d" % n

    def opened(args):
        return "sock %d %d" % peer.open(*args[:1])

    serve({"open": opened,
           "send": lambda args: "sent %d" % peer.send(int(args[0]), int(args[1]), bytes.fromhex(args[2])),
           "connect": connect,
           "ping": lambda args: "sent %d" % peer.send(int(args[0]), int(args[1]),
                                                     keepalive_packet(int(args[2]))),
           "bye": lambda args: "sent %d" % peer.send(int(args[0]), int(args[1]), disconnect_packet()),
           "voice": voice,
           "recv": lambda args: received(peer.receive(int(args[0]), float(args[1]))),
           "expect": lambda args: received(peer.expect(int(args[0]), args[1], float(args[2]))),
           "count": count}, lines, write)


if __name__ == "__main__":
    main()
