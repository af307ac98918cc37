"""tools/client/session.py on its own: message blocks and their receiver on the worked examples
of the wire format, the session-info fields, and a console's sender through a lossy, reordering
link (the server's C++ is compared with this module by the net tests)."""

import pathlib
import random
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import gamepacket as gp  # noqa: E402
from client import session as sn  # noqa: E402
from client.bitstream import BitStream  # noqa: E402

TARGET = 0xFF00000F  # an owner-255 singleton
BODY_BITS = 12


def session_read_body(_target, stream):
    return stream.read_bits(BODY_BITS)


def session_messages(sequences):
    return [sn.Message(s, TARGET, [(s & 0xFFF, BODY_BITS)]) for s in sequences]


def session_block(start, sequences):
    """A block as the server would pack it, written and read back through a stream."""
    s = BitStream()
    for value, n in sn.block_fields(start, session_messages(sequences)):
        s.write_bits(value, n)
    return sn.read_block(BitStream.from_bytes(s.to_bytes()), session_read_body)


@pytest.mark.parametrize("name, expected, blocks, delivered, expected_after", [
    ("a join at 40 gets 40 on", 0, [(0, [40, 41])], [40, 41], 42),
    ("masks: player 1 gets 5 and 7", 5, [(5, [5, 7])], [5, 7], 8),
    ("5-7 lost, 8-9 skipped, 5-9 resent", 5, [(8, [8, 9]), (5, [5, 6, 7, 8, 9])],
     [5, 6, 7, 8, 9], 10),
    ("5-9 at expected 8", 8, [(5, [5, 6, 7, 8, 9])], [8, 9], 10),
    ("a block behind everything", 10, [(5, [5, 6, 7])], [], 10),
    ("across the 18-bit wrap", sn.SEQUENCE_MOD - 1,
     [(sn.SEQUENCE_MOD - 1, [sn.SEQUENCE_MOD - 1, sn.SEQUENCE_MOD, sn.SEQUENCE_MOD + 1])],
     [sn.SEQUENCE_MOD - 1, 0, 1], 2),
])
def test_receiver_on_the_worked_examples(name, expected, blocks, delivered, expected_after):
    r = sn.MessageReceiver(expected)
    got = []
    for start, sequences in blocks:
        got.extend(m.sequence for m in r.take(session_block(start, sequences)))
    assert got == [sn.seq(s) for s in delivered], name
    assert r.expected == expected_after, name


def test_block_layout_bit_for_bit():
    s = BitStream()
    for value, n in sn.block_fields(5, session_messages([5, 7])):
        s.write_bits(value, n)
    assert s.position == sn.BLOCK_HEAD_BITS + 2 * (sn.MESSAGE_HEAD_BITS + BODY_BITS)
    r = BitStream.from_bytes(s.to_bytes())
    assert [r.read_bits(18), r.read_bits(18), r.read_bits(18), r.read_bits(7)] == [5, 5, 7, 2]
    assert r.read_bits(18) == 5 and r.read_net_id() == TARGET and r.read_bits(12) == 5


def session_server_packet(server, entries):
    return server.send(entries)


def test_index_level_and_ask_again_on_the_wire():
    console = sn.SessionClient(session_read_body)
    server = gp.PeerConnection()
    index_entry = gp.Entry(sn.SESSION_INFO_ID, [(7, 8)])
    assert console.receive(server.send([index_entry])) == []
    assert console.player_index == 7

    widths = {sn.SESSION_INFO_ID: None}

    def read_report(net_id, stream):
        assert net_id in widths
        return ("ask",) if stream.read_bits(1) else ("level", stream.read_bits(32))

    console.report_level(sn.LEVEL_LOADED)
    p = server.receive(console.packet(), read_body=read_report)
    assert [e.body for e in p.entries] == [("level", 3)]
    console.ask_index()
    p = server.receive(console.packet(), read_body=read_report)
    assert [e.body for e in p.entries] == [("ask",)]


def session_server_read(receiver):
    def read(net_id, stream):
        if net_id != sn.NET_SENDER_ID:
            return None
        return sn.read_block(stream, session_read_body)
    return read


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_console_messages_arrive_once_and_in_order_through_a_bad_link(seed):
    rng = random.Random(seed)
    console = sn.SessionClient(session_read_body)
    server = gp.PeerConnection()
    receiver = sn.MessageReceiver()
    sent = 0
    to_server, to_console = [], []
    for _round in range(3000):
        for _ in range(rng.randrange(0, 4)):
            if sent < 1000:
                console.sender.send(TARGET, [(sent & 0xFFF, BODY_BITS)])
                sent += 1
        to_server.append(console.packet())
        # Loss, duplication and reordering on both ways.
        for queue, deliver in ((to_server, "server"), (to_console, "console")):
            rng.shuffle(queue)
            keep = []
            for payload in queue:
                roll = rng.random()
                if roll < 0.2:
                    continue
                if roll < 0.3:
                    keep.append(payload)
                if deliver == "server":
                    p = server.receive(payload, read_body=session_server_read(receiver))
                    if p is not None:
                        for e in p.entries:
                            receiver.take(e.body)
                else:
                    console.receive(payload)
            queue[:] = keep[:2]
        to_console.append(server.send())
        if sent == 1000 and not console.sender.queue:
            break
    assert [m.sequence for m in receiver.delivered] == list(range(1000))
    assert [m.body for m in receiver.delivered] == [s & 0xFFF for s in range(1000)]


def test_a_message_bigger_than_a_packet_is_refused():
    console = sn.SessionClient(session_read_body)
    console.sender.send(TARGET, [(0, 32)] * 130)
    with pytest.raises(ValueError):
        console.packet()
