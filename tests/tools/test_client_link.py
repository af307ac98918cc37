"""The scripted client's link layer: identifier hash, address rules, datagram coding and two
engines talking through seeded faults."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import commudp, ident  # noqa: E402
from client.faults import Faults  # noqa: E402


@pytest.mark.parametrize("text, expected", [
    ("", 0),
    ("a", 0x61),
    ("ab", 0x62 ^ (0x61 << 5)),
    (b"\xff", 0xFFFFFFFF),
    (b"\xffa", 0x61 ^ 0x1F),
])
def test_text_hash(text, expected):
    assert ident.text_hash(text) == expected


def test_text_hash_against_a_second_reading():
    # The same formula, with the arithmetic shift done through a sign-extended 64-bit value.
    def other(data):
        h = 0
        for byte in data:
            c = (byte ^ 0x80) - 0x80
            wide = h if h < 0x80000000 else h | ~0xFFFFFFFF
            h = (c ^ (wide >> 27) ^ (h << 5)) % (1 << 32)
        return h
    for text in [b"game", b"\x80\x81zz", bytes(range(1, 256))]:
        assert ident.text_hash(text) == other(text)


@pytest.mark.parametrize("text, expected", [
    ("127.0.0.1:3658", ("127.0.0.1", 3659, 3658, 0)),
    ("127.0.0.1:4000:5000", ("127.0.0.1", 4000, 5000, 0)),
    ("10.0.0.2:3658#game", ("10.0.0.2", 3659, 3658, ident.text_hash("game"))),
])
def test_connect_ports(text, expected):
    assert ident.connect_ports(text) == expected


def test_decode_reads_bundles_oldest_first():
    data = commudp.encode(258, 255, b"new", appended=[b"mid", b"old"])
    assert data[:4] == bytes([0x20, 0, 1, 2])
    assert commudp.decode(data) == (0x20000102, 255, [(256, b"old"), (257, b"mid"), (258, b"new")])


@pytest.mark.parametrize("data", [
    b"\x00" * 7,
    commudp.encode(256, 255, bytes(537)),
    commudp.encode(0, 0),
    commudp.encode(6, 0),
    commudp.encode(127, 0),
    commudp.encode(0x10000101, 255, b"ab\x09"),
    commudp.encode(0x20000101, 255, b"a") + b"b\x01c\x01",
])
def test_decode_refuses_malformed(data):
    assert commudp.decode(data) is None


def run(client, server, faults_ab, faults_ba, until, step=10, sends=()):
    """Drives the two engines on one clock; `sends` holds (time, payload, reliable). Returns
    what the server received, taken as it came."""
    sends = list(sends)
    got = []
    a, b = ("127.0.0.1", 3659), ("127.0.0.1", 3658)
    for now in range(0, until, step):
        while sends and sends[0][0] <= now:
            _t, payload, reliable = sends.pop(0)
            client.send(payload, reliable, now)
        for data, to in client.poll(now):
            faults_ab.send(data, to, now)
        for data, to in server.poll(now):
            faults_ba.send(data, to, now)
        for data, _to in faults_ab.due(now):
            server.datagram(data, a, now)
        for data, _to in faults_ba.due(now):
            client.datagram(data, b, now)
        while (item := server.receive()) is not None:
            got.append(item)
    return got


def test_reliable_once_in_order_under_faults():
    client, server = commudp.CommUdp(), commudp.CommUdp()
    server.listen("0.0.0.0:3658#game")
    client.connect("127.0.0.1:3658#game")
    ab = Faults(seed=7, loss=0.1, duplicate=0.05, jitter_ms=(0, 40))
    ba = Faults(seed=8, loss=0.1, duplicate=0.05, jitter_ms=(0, 40))
    sends = [(2000 + 33 * i, b"r%03d" % i, True) for i in range(40)]
    sends += [(2010 + 33 * i, b"u%03d" % i, False) for i in range(40)]
    sends.sort()
    got = run(client, server, ab, ba, 20000, sends=sends)
    assert client.state == server.state == commudp.CONNECTED
    reliable = [p for r, p in got if r]
    unreliable = [p for r, p in got if not r]
    assert reliable == [b"r%03d" % i for i in range(40)]
    assert len(set(unreliable)) == len(unreliable) and set(unreliable) <= {b"u%03d" % i for i in range(40)}
    assert server.stats["lost"] >= 40 - len(unreliable)


def test_silence_closes_after_two_minutes():
    client, server = commudp.CommUdp(), commudp.CommUdp()
    server.listen("0.0.0.0:3658#game")
    client.connect("127.0.0.1:3658#game")
    run(client, server, Faults(), Faults(), 2000)
    assert client.state == commudp.CONNECTED
    out = []
    for now in range(2000, 130000, 100):
        out += client.poll(now)
        if client.state == commudp.CLOSED:
            break
    assert client.state == commudp.CLOSED
    assert commudp.decode(out[-1][0])[0] == commudp.DISCONNECT
    keepalives = [d for d, _ in out if commudp.decode(d)[0] == 256]
    assert 40 <= len(keepalives) <= 52
