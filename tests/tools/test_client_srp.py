"""The scripted client's reliable UDP engine: the handshake, stop-and-wait with 6-bit numbers,
resends, keep-alives and the receive reserve, two engines through seeded faults on a simulated
clock."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client import srp  # noqa: E402
from client.faults import Faults  # noqa: E402

A, B = ("127.0.0.1", 3659), ("127.0.0.1", 3658)


def pair(now=0):
    a, b = srp.Srp(), srp.Srp()
    b.listen(now)
    a.connect(B, now)
    return a, b


def run(a, b, start, end, step=10, faults=None):
    """Moves datagrams between the engines from `start` to `end` ms; the kinds each sent."""
    sent = {id(a): [], id(b): []}
    for now in range(start, end, step):
        for engine, other, source in ((a, b, A), (b, a, B)):
            for data, _to in engine.poll(now):
                sent[id(engine)].append(data[0])
                if faults is None:
                    other.datagram(data, source, now)
                else:
                    faults[id(engine)].send((data, other, source), None, now)
        if faults is not None:
            for f in faults.values():
                for (data, other, source), _ in f.due(now):
                    other.datagram(data, source, now)
    return sent[id(a)], sent[id(b)]


def test_handshake_answers_every_request():
    a, b = pair()
    run(a, b, 0, 50)
    assert a.state == b.state == srp.CONNECTED
    assert b.peer == A
    b.datagram(bytes([srp.REQUEST]), A, 60)
    assert b.poll(60) == [(bytes([srp.ACCEPT]), A)]


def test_numbers_wrap_one_in_flight_and_resends_every_250_ms():
    a, b = pair()
    run(a, b, 0, 50)
    for i in range(5):
        a.send(bytes([i]), True, 50)
    out = a.poll(50)
    assert [d[0] for d, _ in out] == [srp.RELIABLE + 0]
    assert a.poll(299) == []
    assert [d[0] for d, _ in a.poll(300)] == [srp.RELIABLE + 0]
    got = []
    queued = 5
    now = 300
    while len(got) < 70 and now < 100000:
        while queued < 70 and a.send(bytes([queued]), True, now) > 0:
            queued += 1
        run(a, b, now, now + 20)
        now += 20
        while (item := b.receive()) is not None:
            got.append(item)
    assert got == [(srp.RELIABLE, bytes([i])) for i in range(70)]


def test_keep_alive_after_5000_ms_without_a_send():
    a, b = pair()
    run(a, b, 0, 10)
    assert a.poll(5000) == []
    assert a.poll(5001) == [(bytes([srp.KEEP_ALIVE]), B)]


def test_unreliable_packets_leave_an_eighth_free():
    _, b = pair()
    b.datagram(bytes([srp.REQUEST]), A, 0)
    for i in range(64):
        b.datagram(bytes([srp.UNRELIABLE + i, i]), A, 1)
    assert len(b.received) == 56
    b.datagram(bytes([srp.RELIABLE + 0, 1]), A, 2)
    assert len(b.received) == 57


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_loss_and_duplicates_deliver_once_in_order(seed):
    a, b = pair()
    faults = {id(a): Faults(seed, 0.3, 0.2, (0, 30)), id(b): Faults(seed + 100, 0.3, 0.2, (0, 30))}
    run(a, b, 0, 5000, faults=faults)
    assert a.state == b.state == srp.CONNECTED
    for i in range(40):
        a.send(b"a%d" % i, True, 5000)
        b.send(b"b%d" % i, True, 5000)
    run(a, b, 5000, 200000, faults=faults)
    got_a = [a.receive() for _ in range(40)]
    got_b = [b.receive() for _ in range(40)]
    assert got_b == [(srp.RELIABLE, b"a%d" % i) for i in range(40)]
    assert got_a == [(srp.RELIABLE, b"b%d" % i) for i in range(40)]
    assert a.receive() is None and b.receive() is None
