"""tools/client/gamepacket.py on its own: the window's arithmetic and encoding, framing and
entries, checked against values worked out by hand from the wire format (the server's C++ is
compared with this module by the net tests)."""

import pathlib
import struct
import sys
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import gamepacket as gp  # noqa: E402
from client.bitstream import BitStream  # noqa: E402


def window_after(*sequences):
    w = gp.AckWindow()
    for s in sequences:
        w.advance(s)
    return w


def test_a_new_window_has_every_bit_and_encodes_in_33_bits():
    w = gp.AckWindow()
    assert (w.latest, w.all_received(), w.encoded_bits()) == (0, True, 33)


@pytest.mark.parametrize("missing_bits, expected_bits", [
    ([], 33),
    ([3 * 16 + 5], 33 + 8 + 16),          # one missing packet in word 3
    ([0, 1], 33 + 8 + 16),                # two in word 0
    ([0, 127], 33 + 8 + 2 * 16),          # words 0 and 7
    (list(range(128)), 33 + 8 + 8 * 16),  # nothing received
])
def test_window_sizes_and_round_trip(missing_bits, expected_bits):
    w = gp.AckWindow(latest=1000)
    for k in missing_bits:
        w.bits &= ~(1 << k)
    assert w.encoded_bits() == expected_bits
    s = BitStream()
    w.write(s)
    assert s.position == expected_bits
    back = gp.AckWindow.read(BitStream.from_bytes(s.to_bytes()))
    assert back == w


@pytest.mark.parametrize("sequences, latest, clear, set_", [
    ([7, 5], 7, [], []),              # 5 after 7 is old: nothing changes
    ([5, 8], 8, [0, 1], [2]),         # 7 and 6 missing, 5 received
    ([1, 2, 3], 3, [], [0, 1]),
    ([10, 10], 10, [], []),           # a duplicate changes nothing
    ([1, 1 + 128], 129, [], [127]),   # the old latest sits in the last bit
    ([1, 1 + 129], 130, list(range(128)), []),  # a gap above 128 clears every bit
])
def test_window_advance(sequences, latest, clear, set_):
    w = gp.AckWindow()
    results = [w.advance(s) for s in sequences]
    assert w.latest == latest
    for k in clear:
        assert not w.bit(k)
    for k in set_:
        assert w.bit(k)
    if sequences == [7, 5] or sequences == [10, 10]:
        assert results == [True, False]


def test_window_advance_across_the_wrap_of_the_counter():
    w = gp.AckWindow(latest=0xFFFFFFFE)
    assert w.advance(1)  # three on, past the wrap
    assert w.latest == 1 and w.bit(2) and not w.bit(0) and not w.bit(1)
    assert not w.advance(0xFFFFFFFF)  # now behind


def test_marks():
    # From a new window, 5 first: 1-4 never arrived; then 8: 6 and 7 did not either.
    w = window_after(5, 8)
    assert [t for t in range(0, 10) if w.marks(t)] == [0, 5, 8]


def test_payload_and_frame_layout():
    data = bytes(range(20))
    body = gp.payload(data)
    assert body[:4] == b"\0\0\0\0"
    assert struct.unpack("<I", body[4:8])[0] == zlib.crc32(data)
    raw = gp.frame(data)
    assert struct.unpack("<IHBB", raw[:8]) == (len(body) + 8, len(body), 5, 0)
    assert gp.unframe(raw) == data and gp.unpayload(body) == data


@pytest.mark.parametrize("name, body", [
    ("below its head", b"\0" * 7),
    ("first word not 0", struct.pack("<II", 1, zlib.crc32(b"x")) + b"x"),
    ("bad checksum", struct.pack("<II", 0, zlib.crc32(b"x") ^ 1) + b"x"),
    ("over 480 bytes", struct.pack("<II", 0, zlib.crc32(b"y" * 481)) + b"y" * 481),
])
def test_refused_payloads(name, body):
    assert gp.unpayload(body) is None, name


def test_an_empty_packet_has_only_its_head():
    data = gp.build_packet(1, gp.AckWindow(), [])
    assert len(data) == (32 + 33 + 1 + 7 + 7) // 8
    p = gp.parse_packet(data, lambda _i: ())
    assert (p.sequence, p.window, p.flag, p.entries, p.complete) == (1, gp.AckWindow(), 0, [],
                                                                       True)


def test_entries_round_trip_and_an_empty_body_costs_nothing():
    widths = {0x00000000: [3], 0xFF000021: [20, 1], 0x03000021: [8]}
    entries = [gp.Entry(0, [(5, 3)]), gp.Entry(0xFF000021, [(0xABCDE, 20), (1, 1)]),
               gp.Entry(0x03000021, []), gp.Entry(0x03000021, [(0x7F, 8)])]
    data = gp.build_packet(9, window_after(5, 8), entries)
    p = gp.parse_packet(data, lambda i: widths[i])
    assert p.sequence == 9 and p.window == window_after(5, 8)
    assert p.entries == [entries[0], entries[1], entries[3]]
    assert len(data) == (32 + 32 + 1 + 8 + 16 + 1 + 7 + 15 * 3 + 3 + 21 + 8 + 7) // 8


def test_a_full_packet_stops_at_the_first_entry_that_does_not_fit():
    entries = [gp.Entry(0xFF000030 + i, [(i, 32), (i, 32)]) for i in range(100)]
    data, written = gp.pack_entries(1, gp.AckWindow(), entries)
    header = 32 + 33 + 1 + 7
    assert written == (480 * 8 - header) // (15 + 64)
    assert len(data) <= 480
    p = gp.parse_packet(data, lambda _i: [32, 32])
    assert [e.net_id for e in p.entries] == [e.net_id for e in entries[:written]]


def test_a_cut_entry_is_reported_incomplete():
    data = gp.build_packet(1, gp.AckWindow(), [gp.Entry(0xFF000021, [(1, 20)])])
    p = gp.parse_packet(data, lambda _i: [32])  # reads more than was written
    assert not p.complete and p.entries == []


def test_peer_connection_acknowledgements():
    console, server = gp.PeerConnection(), gp.PeerConnection()
    sent = [console.send() for _ in range(4)]  # 1, 2, 3, 4
    for body in (sent[0], sent[2], sent[1], sent[3], sent[3]):
        server.receive(body)  # 2 arrives after 3 and is old; 4 twice
    assert server.received.latest == 4 and not server.received.bit(1)  # 2 missed
    reply = console.receive(server.send())
    assert reply.delivered == [1, 3, 4]
    # A window that claims packets the console never sent is not taken.
    forged = gp.payload(gp.build_packet(2, gp.AckWindow(latest=99), []))
    assert console.receive(forged).delivered == [] and console.acked.latest == 4
