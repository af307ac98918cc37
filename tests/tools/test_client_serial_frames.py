"""The scripted client's serial frames: the layout, the checksum, the frame search over damaged
and cut input, and two link engines shaking hands and exchanging packets."""

import pathlib
import struct
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import serial_frames as sf  # noqa: E402


def test_layout_and_checksum():
    frame = sf.encode(0x01020304, 0xA0B0C0D0, b"hi")
    assert frame[:4] == b"GS\x02\xfd"
    assert frame[4:12] == bytes([4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0])
    assert frame[12:14] == b"hi"
    assert frame[-2:] == b"\r\n"
    # h = h * 13 + byte in 16 bits, worked by hand for two bytes, then the stored order.
    assert sf.checksum(b"\x01\x02") == 15
    assert struct.unpack("<H", frame[14:16])[0] == sf.checksum(frame[4:14])
    with pytest.raises(ValueError):
        sf.encode(101, 100, bytes(256))


@pytest.mark.parametrize("index, value", [(3, 0), (16, 0), (18, 0x21), (19, 0x21), (12, 0x58)])
def test_a_damaged_frame_is_skipped_and_the_next_found(index, value):
    good = sf.encode(101, 100, b"good")
    broken = bytearray(good)
    broken[index] = value
    frames, used, bad = sf.scan(b"xGS" + bytes(broken) + good)
    assert frames == [(101, 100, b"good")]
    assert used == 3 + 2 * len(good)
    assert bad >= 1


def test_a_cut_frame_waits():
    frame = sf.encode(102, 101, b"cut")
    for cut in range(len(frame)):
        assert sf.scan(frame[:cut]) == ([], 0, 0)


def test_two_links_shake_hands_and_exchange():
    a, b = sf.Link(), sf.Link()
    b.listen()
    a.connect(5000)
    buffers = {id(a): b"", id(b): b""}
    for now in range(5000, 8000, 10):
        if now == 5500:
            for i in range(5):
                a.send(b"a%d" % i, now)
                b.send(b"b%d" % i, now)
        for engine, other in ((a, b), (b, a)):
            buffers[id(other)] += engine.poll(now)
            frames, used, _ = sf.scan(buffers[id(other)])
            buffers[id(other)] = buffers[id(other)][used:]
            for frame in frames:
                other.frame(*frame, now)
    assert a.state == b.state == sf.CONNECTED
    assert a.identifier == b.identifier != 0
    assert b.received == [b"a%d" % i for i in range(5)]
    assert a.received == [b"b%d" % i for i in range(5)]
    assert not a.unacked and not b.unacked
