"""The server's game connection against tools/client/gamepacket.py, byte for byte, both ways.

The C++ test program runs scripted connections and writes what each received and every frame it
sent; here each frame is parsed, its window checked against a window Python advances with the
same arrivals, its entries checked against the case (acknowledged losses come back, level
gating, truncation) and the packet encoded again to the same bytes. Then Python's console end
writes packets (in order, late, duplicated, forged counts, unbuilt families, impossible
acknowledgements) that the C++ reads, handling what Python's parse says and ending up with the
windows Python's model of the server ends up with."""

import os
import pathlib
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import gamepacket as gp  # noqa: E402

BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))
NO_TARGET = 0xFFFFFFFF
MESSAGE_BITS = 12


def run_binary(test_filter, **env):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_net not found at {BINARY}; build it or set AGFX_NET_TESTS")
    run = subprocess.run([BINARY, "--gtest_filter=" + test_filter],
                         env=dict(os.environ, **env), capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout
    return run


@pytest.fixture(scope="module")
def server_cases(tmp_path_factory):
    out = tmp_path_factory.mktemp("gamepacket") / "server.txt"
    run_binary("GamePacketOracle.ServerPacketsForPython", AGFX_GAME_PACKET_FILE=str(out))
    cases = {}
    current = None
    for line in out.read_text().splitlines():
        words = line.split()
        if words[0] == "case":
            current = {"widths": {}, "events": [], "sender": None}
            cases[words[1]] = current
        elif words[0] == "widths":
            current["widths"][int(words[1])] = [int(w) for w in words[2:]]
        elif words[0] == "sender":
            current["sender"] = int(words[1])
        else:
            current["events"].append((words[0], bytes.fromhex(words[1])))
    return cases


def replay(case):
    """Each sent packet, parsed, with the window Python expects it to carry; checks what any
    packet must satisfy on the way."""
    received = gp.AckWindow()
    sent = []
    widths = case["widths"]
    for kind, raw in case["events"]:
        if kind == "recv":
            received.advance(gp.parse_packet(raw, lambda _i: ()).sequence)
            continue
        data = gp.unframe(raw)
        assert data is not None, raw.hex()
        assert gp.frame(data) == raw
        assert len(data) <= gp.MAX_DATA
        # Fields of an object the pending mask did not select are not on the wire: read the
        # body as far as the case's widths allow, field by field.
        packet = gp.parse_packet(data, read_body=lambda net_id, stream: read_fields(
            widths[net_id], stream))
        assert packet.complete
        assert packet.sequence == len(sent) + 1
        assert packet.window == received, (packet.window, received)
        assert packet.flag == 0
        entries = [gp.Entry(e.net_id, e.body) for e in packet.entries]
        assert gp.build_packet(packet.sequence, packet.window, entries, packet.flag) == data
        packet.data = data
        packet.entries = entries
        sent.append(packet)
    return sent


def read_fields(field_widths, stream):
    # The recording objects write field i as value i + 1: a field is known by its value (the
    # cases keep other bits from looking like one).
    fields = []
    start = stream.position
    for i, n in enumerate(field_widths):
        if n == 0:
            continue
        mark = stream.position
        if mark + n > stream.data_end:
            break
        value = stream.read_bits(n)
        if stream.read_error:
            return None
        if value != i + 1:
            stream.set_position(mark)
            continue
        fields.append((value, n))
    assert stream.position > start or not field_widths
    return fields


def test_window_sizes_match_the_wire_format(server_cases):
    first, second = replay(server_cases["window-sizes"])
    assert first.window.all_received() and first.window.encoded_bits() == 33
    assert second.window.latest == 100
    assert [w for w in second.window.words if w != 0xFFFF] == [0xFFFF ^ (1 << 2)]
    assert second.window.words[3] == 0xFFFB
    assert second.window.encoded_bits() == 32 + 1 + 8 + 16


def test_late_and_gapped_arrivals(server_cases):
    (late,) = replay(server_cases["five-after-seven"])
    assert late.window.latest == 7 and late.window.words[0] == 0xFFFD
    (gapped,) = replay(server_cases["eight-after-five"])
    assert gapped.window.latest == 8 and gapped.window.words[0] & 0b111 == 0b100


def test_an_ack_of_ten_resends_the_blocks_of_eight_and_nine(server_cases):
    case = server_cases["ack-of-ten"]
    sent = replay(case)
    sender = case["sender"]

    def blocks(packet):
        return [f for e in packet.entries if e.net_id == sender for f in e.fields]

    # The console's end: which of the server's packets the last window acknowledges.
    console = gp.PeerConnection()
    console.next_sequence = 11
    window = gp.AckWindow()
    for s in [*range(1, 8), 10]:
        window.advance(s)
    delivered = [t for t in range(8, 11) if window.marks(t)]
    assert delivered == [10]
    lost = [f for p in sent[7:9] for f in blocks(p)]
    assert lost == [(1, 8), (2, 8)]
    assert blocks(sent[10]) == lost
    assert all(not blocks(p) for p in sent[1:7])


def test_an_empty_body_costs_nothing(server_cases):
    (packet,) = replay(server_cases["empty-pack"])
    assert len(packet.entries) == 1
    header = 32 + packet.window.encoded_bits() + 1 + gp.COUNT_BITS
    assert len(packet.data) == (header + 15 + 12 + 7) // 8


def test_levels_gate_what_is_packed(server_cases):
    case = server_cases["level-gating"]
    ids = sorted(case["widths"])  # created in order of required level 0, 1, 3, never
    counts = [len(p.entries) for p in replay(case)]
    assert counts == [1, 2, 3]
    assert all(e.net_id != ids[3] for p in replay(case) for e in p.entries)


def test_a_full_packet_holds_what_fits_and_the_rest_goes_next(server_cases):
    first, second = replay(server_cases["full-packet"])
    assert len(first.entries) + len(second.entries) == 40
    used = 32 + first.window.encoded_bits() + 1 + gp.COUNT_BITS + sum(
        gp.NET_ID_BITS + e.bit_count() for e in first.entries)
    assert used + gp.NET_ID_BITS + 100 > gp.MAX_DATA * 8
    # Python packs the same entries in the same order to the same bytes.
    data, written = gp.pack_entries(1, first.window, first.entries + second.entries[:1])
    assert written == len(first.entries) and data == first.data
    a, b = replay(server_cases["hundred-entries"])
    assert (len(a.entries), len(b.entries)) == (100, 50)


# --- Python's packets into the server ------------------------------------------------------

def peer_script():
    """(lines for the C++, number of frames). Each case: a fresh connection (player 4, level
    3); objects at given ids that read one 12-bit field; ticks (the server sends a packet);
    frames from a console's end; then what the handlers must have got and the windows."""
    lines = []
    frames = 0
    objects = [0x04000030, 0x0400003A, 0xFF000040]

    def message_entries(values):
        return [gp.Entry(objects[i % len(objects)], [(v, MESSAGE_BITS)])
                for i, v in enumerate(values)]

    def read_body(net_id, stream):
        if net_id in objects:
            v = stream.read_bits(MESSAGE_BITS)
            return None if stream.read_error else v
        return None  # an unbuilt family: its length is unknown

    def case(name, steps):
        nonlocal frames
        lines.append("case " + name)
        for o in objects:
            lines.append("object %d" % o)
        server = gp.PeerConnection()  # Python's model of the server's end
        for step in steps:
            if step == "tick":
                lines.append("tick")
                server.next_sequence += 1
                continue
            payload = step
            lines.append("frame " + frame_of(payload).hex())
            frames += 1
            packet = server.receive(payload, read_body=read_body)
            handled = []
            if packet is not None:
                for e in packet.entries:
                    handled.append("%d:%d" % (e.net_id, e.body))
            lines.append(" ".join(["handled"] + handled))
            lines.append(window_line("received", server.received))
            lines.append(window_line("acked", server.acked))

    def window_line(kind, w):
        return " ".join([kind, str(w.latest)] + [str(x) for x in w.words])

    def frame_of(payload):
        return struct.pack("<IHBB", len(payload) + gp.FRAME_HEAD, len(payload), gp.LINK_KIND,
                           0) + payload

    console = gp.PeerConnection()
    case("in-order", ["tick", console.send(message_entries([1, 2, 3])), "tick",
                      console.send(message_entries([4])), console.send(message_entries([5, 6]))])

    console = gp.PeerConnection()
    p = [console.send(message_entries([s])) for s in range(1, 9)]
    case("late-and-duplicate", ["tick", p[0], p[1], p[3], p[3], p[2], p[6], p[4], p[7]])

    def forged(sequence, window, entries, count=None, flag=0):
        return gp.payload(gp.build_packet(sequence, window, entries, flag, count=count))

    acks = gp.AckWindow()
    for s in (1, 2):
        acks.advance(s)
    far = gp.AckWindow(latest=0xFFFFFFFF)
    behind = gp.AckWindow(latest=1)
    case("acknowledgements", ["tick", "tick", "tick",
                              forged(1, acks, message_entries([7])),
                              forged(2, far, message_entries([8])),
                              forged(3, gp.AckWindow(latest=4), message_entries([9])),
                              forged(4, behind, message_entries([10])),
                              forged(5, gp.AckWindow(latest=3), message_entries([11]), flag=1)])

    clock = 13  # a family not built yet: its entry ends the packet
    case("bounded-dispatch", [
        forged(1, gp.AckWindow(), message_entries([1]) + [gp.Entry(clock, [(0, 12)])] +
               message_entries([2])),
        forged(2, gp.AckWindow(), message_entries([3, 4]), count=5),
        forged(3, gp.AckWindow(), message_entries([5]) +
               [gp.Entry(0x20000030, [(6, MESSAGE_BITS)])]),
    ])

    wrap = gp.PeerConnection()
    wrap.next_sequence = 0xFFFFFFFE
    wrap_frames = [wrap.send(message_entries([v])) for v in (1, 2, 3)]
    # Half the sequence space at a time, so that each step is ahead of the last.
    case("sequence-wrap", [forged(0x7FFFFFFF, gp.AckWindow(), []),
                           forged(0xFFFFFFF0, gp.AckWindow(), [])] + wrap_frames +
         [forged(0xFFFFFFFF, gp.AckWindow(), message_entries([9]))])

    refused = gp.payload(gp.build_packet(1, gp.AckWindow(), message_entries([1])))
    bad_crc = refused[:4] + bytes([refused[4] ^ 1]) + refused[5:]
    case("refused-frames", [refused[:5], b"\x01" + refused[1:], bad_crc, refused])
    return lines, frames


def test_python_packets_are_handled_as_python_reads_them(tmp_path):
    lines, frames = peer_script()
    assert frames >= 10
    peer = tmp_path / "peer.txt"
    peer.write_text("\n".join(lines) + "\n")
    run_binary("GamePacketsFromPython.*", AGFX_GAME_PACKET_PEER_FILE=str(peer))


def test_python_refuses_what_the_wire_format_refuses():
    data = gp.build_packet(1, gp.AckWindow(), [])
    good = gp.payload(data)
    assert gp.unpayload(good) == data
    for bad in (good[:5], b"\x01" + good[1:], good[:4] + bytes([good[4] ^ 1]) + good[5:],
                gp.payload(bytes(481))):
        assert gp.unpayload(bad) is None
