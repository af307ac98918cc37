"""The scripted client's game link: datagram coding, the trailer's arithmetic, keep-alives,
two links over two comm engines through seeded faults, and a joined member in real time."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import commudp, gamelink, ident, net  # noqa: E402
from client.faults import Faults  # noqa: E402
from client.member import Member  # noqa: E402

HOST = ("127.0.0.1", 3658)
JOINER = ("127.0.0.1", 3659)


def test_datagram_is_payload_trailer_kind():
    data = gamelink.encode(b"abc", 5, (0x01020304, 0x0A0B0C0D, 0x1234))
    assert data == b"abc" + bytes([1, 2, 3, 4, 10, 11, 12, 13, 0x12, 0x34, 0, 0]) + b"\x45"
    assert gamelink.decode(data) == (5, b"abc", (0x01020304, 0x0A0B0C0D, 0x1234))
    assert gamelink.encode(b"", 9) == b"\x09"
    assert gamelink.decode(b"xy\x09") == (9, b"xy", None)


@pytest.mark.parametrize("data", [b"", b"\x45", bytes(11) + b"\x40"])
def test_decode_refuses_what_cannot_hold_its_trailer(data):
    assert gamelink.decode(data) is None


def test_member_names():
    assert ident.address_name("127.0.0.2", "10.0.0.2") == "$7f000002$0a000002"
    assert ident.address_name(0x7F000001, 0) == "$7f000001$00000000"
    assert ident.link_name("$1$2", "$3$4") == "$1$2-$3$4"


class Pair:
    """Two links on two engines, the joiner connecting to the host, datagrams carried by
    hand with seeded faults on each side's sends."""

    def __init__(self, seed=1, loss=0.0, duplicate=0.0, jitter_ms=(0, 0)):
        self.now = 1000
        self.host = gamelink.GameLink(commudp.CommUdp(), self.now)
        self.joiner = gamelink.GameLink(commudp.CommUdp(), self.now)
        self.host.engine.listen("0.0.0.0:3658#link", self.now)
        self.joiner.engine.connect("127.0.0.1:3658#link", self.now)
        self.wires = {id(side): Faults(seed + i, loss, duplicate, jitter_ms)
                      for i, side in enumerate((self.host, self.joiner))}
        self.run(100)
        assert self.host.state == commudp.CONNECTED
        assert self.joiner.state == commudp.CONNECTED

    def run(self, ms, step=5):
        end = self.now + ms
        while self.now < end:
            self.now += step
            for side, other, source in ((self.host, self.joiner, HOST), (self.joiner, self.host, JOINER)):
                wire = self.wires[id(side)]
                for data, _to in side.poll(self.now):
                    wire.send(data, None, self.now)
                for data, _to in wire.due(self.now):
                    other.datagram(data, source, self.now)

    def send(self, side, kind, payload):
        return side.send(kind, payload, self.now)


def drain(link):
    got = []
    while True:
        item = link.receive()
        if item is None:
            return got
        got.append(item)


def test_packets_both_ways_and_keep_alives_never_delivered():
    pair = Pair()
    assert pair.send(pair.joiner, 5, b"state") == 1
    assert pair.send(pair.joiner, 9, b"message") == 1
    assert pair.send(pair.host, 1, b"") == 1
    assert pair.send(pair.host, 5, b"s" * 512) == 1
    assert pair.send(pair.host, 5, b"s" * 513) == -1
    pair.run(50)
    assert drain(pair.host) == [(5, b"state"), (9, b"message")]
    assert drain(pair.joiner) == [(1, b""), (5, b"s" * 512)]
    pair.run(3000)
    assert drain(pair.host) == [] and drain(pair.joiner) == []
    # About one keep-alive each 500 ms of quiet, heard by the other side.
    assert 5 <= pair.joiner.counts["keep_alives_sent"] <= 7
    assert pair.host.counts["keep_alives_received"] >= 5


def test_disconnect_kind_ends_both_engines():
    pair = Pair()
    pair.send(pair.joiner, gamelink.DISCONNECT, b"")
    pair.run(50)
    assert pair.joiner.state == commudp.IDLE
    assert pair.host.state == commudp.CLOSED


def test_round_trip_over_a_jittery_line():
    # 10 to 20 ms each way: the smoothed round trip lands between 20 and 40 ms.
    pair = Pair(seed=3, jitter_ms=(10, 20))
    for _ in range(40):
        pair.send(pair.joiner, 5 | gamelink.TRAILER, b"ping")
        pair.run(30)
        pair.send(pair.host, 5 | gamelink.TRAILER, b"pong")
        pair.run(30)
    assert pair.joiner.counts["samples"] > 30
    assert 20 <= pair.joiner.average <= 40
    assert 20 <= pair.host.average <= 70
    assert pair.host.peer_latency == pytest.approx((pair.joiner.latency + 1) / 2, abs=15)


def test_reliable_through_faults_arrive_once_in_order():
    pair = Pair(seed=11, loss=0.10, duplicate=0.05, jitter_ms=(0, 40))
    sent = [b"reliable-%d" % i for i in range(150)]
    for payload in sent:
        assert pair.send(pair.joiner, 9, payload) >= 1
        pair.run(20)
    pair.run(10000)
    assert drain(pair.host) == [(9, p) for p in sent]


# Trailers given by hand at the link's own times; the expected latency worked out from the
# smoothing with integer division toward zero (same steps as the C++ link's table).
@pytest.mark.parametrize("steps", [[
    (1000, 100, 100, [100, 100, 100, 1], 1),
    (100, 200, 118, [100, 200, 150, 2], 1),
    (5, 300, 120, [100, 300, 200, 3], 1),
    (5, 2501, 120, [100, 300, 200, 3], 1),
    (5, -1, 120, [100, 300, 200, 3], 1),
    (1024, 50, 50, [50, 50, 50, 1], 2),
    (251, 60, 54, [60, 60, 60, 1], 3),
]])
def test_trailer_arithmetic(steps):
    link = gamelink.GameLink(commudp.CommUdp(), 1000)
    link.first_trailer = 1000  # as if it had sent its first trailer at once
    now = 1000
    for advance, sample, latency, slot, index in steps:
        now += advance
        link._trailer(((now - sample) & 0xFFFFFFFF, 777, 33), now)
        assert link.latency == latency
        assert link.ping_index == index
        assert link.ping[index] == slot
        assert link.peer_latency == 33
    # An echo from before our first trailer is the peer's count from its own start.
    link._trailer((999, 1, 1), now + 2000)
    assert link.latency == 54 and link.counts["samples"] == 5


def test_member_joins_a_hosted_game_and_exchanges_packets():
    # The host: a link listening on 127.0.0.1 under the link name the member must find.
    host_name = ident.address_name("127.0.0.1", "127.0.0.1")
    member_name = ident.address_name("127.0.0.2", "127.0.0.2")
    name = ident.link_name(host_name, member_name)
    engine = commudp.CommUdp()
    host = net.Endpoint(0, gamelink.GameLink(engine, net.now_ms()))
    with host.lock:
        engine.listen("0.0.0.0:%d#%s" % (host.port, name), net.now_ms())
    member = Member("127.0.0.1", host.port, address="127.0.0.2")
    try:
        assert member.link_name == name
        assert member.identifier == ident.text_hash(name)
        assert member.connected(10)
        assert host.wait(lambda: engine.state == commudp.CONNECTED, 10)
        assert member.send(9, b"hello host") == 1
        assert host.wait(lambda: bool(host.engine.received), 10)
        assert host.call(host.engine.receive) == (9, b"hello host")
        host.call(lambda: host.engine.send(5, b"hello member", net.now_ms()))
        assert member.receive(10) == (5, b"hello member")
    finally:
        member.close()
        host.close()
