"""Writes the seeds of the game_packet fuzz target (tests/fuzz/seeds/game_packet/) from the
scripted client's game packets: python3 tests/tools/game_packet_seeds.py.

A seed is byte 0 = the connection's level, then frames, each after a two-byte big-endian
length whose top bit skips the server's send before it."""

import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import gamepacket as gp  # noqa: E402

OUT = ROOT / "tests" / "fuzz" / "seeds" / "game_packet"


def record(frame, skip=False):
    n = len(frame)
    return bytes([(n >> 8) | (0x80 if skip else 0), n & 0xFF]) + frame


def framed(payload):
    return struct.pack("<IHBB", len(payload) + gp.FRAME_HEAD, len(payload), gp.LINK_KIND,
                       0) + payload


def seeds():
    console = gp.PeerConnection()
    entries = [gp.Entry(0x05000000 | 47, [(3, 12)]), gp.Entry(0xFF000000 | 254, [(1, 4)])]
    out = {"in_order": bytes([3]) + b"".join(record(framed(console.send(entries)))
                                             for _ in range(4))}
    acks = []
    for latest, lost in ((2, []), (5, [3, 4]), (9, [6])):
        w = gp.AckWindow()
        for s in range(1, latest + 1):
            if s not in lost:
                w.advance(s)
        acks.append(gp.payload(gp.build_packet(len(acks) + 1, w, entries)))
    out["acks_with_losses"] = bytes([3]) + b"".join(record(framed(p)) for p in acks)
    far = gp.payload(gp.build_packet(1, gp.AckWindow(latest=0xFFFFFFFF), entries))
    back = gp.payload(gp.build_packet(2, gp.AckWindow(latest=0), entries))
    out["impossible_acks"] = bytes([3]) + record(framed(far)) + record(framed(back))
    out["late_duplicate"] = (bytes([1]) + record(framed(acks[1])) +
                             record(framed(acks[1]), True) + record(framed(acks[0])))
    unbuilt = gp.payload(gp.build_packet(1, gp.AckWindow(), [gp.Entry(13, [(0, 8)])] + entries))
    forged = gp.payload(gp.build_packet(1, gp.AckWindow(), entries, count=100))
    out["bounded_dispatch"] = bytes([3]) + record(framed(unbuilt)) + record(framed(forged))
    good = gp.payload(gp.build_packet(1, gp.AckWindow(), entries))
    out["refused_frames"] = (bytes([0]) + record(framed(good[:5])) +
                             record(framed(b"\x01" + good[1:])) +
                             record(framed(good[:4] + bytes([good[4] ^ 1]) + good[5:])) +
                             record(framed(gp.payload(bytes(481)))) + record(good[:3]))
    out["empty"] = bytes([4])
    full, _ = gp.pack_entries(1, gp.AckWindow(),
                              [gp.Entry(0x05000000 | 47, [(i, 30)]) for i in range(100)])
    out["full_packet"] = bytes([3]) + record(framed(gp.payload(full)))
    return out


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in seeds().items():
        (OUT / name).write_bytes(data)
