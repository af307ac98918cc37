"""The server's bit stream against tools/client/bitstream.py, byte for byte, both ways: the C++
test program writes an operation table and seeded random streams (with the bytes they gave and
what it read back); Python encodes the same operations, decodes the C++ bytes and encodes the
decoded values again. Then Python's own random streams go to the C++, which decodes and
re-encodes them."""

import math
import os
import pathlib
import random
import struct
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import bitstream as bs  # noqa: E402

BINARY = os.environ.get("AGFX_NET_TESTS", str(ROOT / "build" / "test" / "tests" / "test_net"))


def hexf(x):
    return "%08x" % bs.float_bits(x)


def fl(h):
    return bs.bits_float(int(h, 16))


def data(h):
    return b"" if h == "-" else bytes.fromhex(h)


def write(s, kind, a):
    if kind == "bits":
        s.write_bits(int(a[0], 16), int(a[1]))
    elif kind == "signed":
        s.write_bits(int(a[0]), int(a[1]))
    elif kind == "bool":
        s.write_bool(a[0] == "1")
    elif kind == "u32":
        s.write_u32(int(a[0], 16))
    elif kind == "ranged":
        s.write_ranged_int(int(a[0]), int(a[1]), int(a[2]))
    elif kind == "compact":
        s.write_compact_int(int(a[0]))
    elif kind == "qfloat":
        s.write_quantized_float(fl(a[0]), int(a[1]), fl(a[2]), fl(a[3]))
    elif kind == "vector":
        s.write_vector([fl(x) for x in a[:3]])
    elif kind == "qvector":
        s.write_quantized_vector([fl(x) for x in a[:3]], [int(x) for x in a[3:6]],
                                 [fl(x) for x in a[6:9]], [fl(x) for x in a[9:12]])
    elif kind == "dir":
        s.write_direction([fl(x) for x in a[:3]], int(a[3]))
    elif kind == "string":
        s.write_string(data(a[0]))
    elif kind == "wstring":
        s.write_wide_string(data(a[0]))
    elif kind == "block":
        s.write_block([int(x, 16) for x in a])
    elif kind == "netid":
        s.write_net_id(int(a[0], 16))
    else:
        raise AssertionError(kind)


def read(s, kind, a):
    """The decoded value in the file's notation, and the value as Python holds it."""
    if kind == "bits":
        v = s.read_bits(int(a[1]))
        return "%x" % v, ["%x" % v, a[1]]
    if kind == "signed":
        v = s.read_signed_bits(int(a[1]))
        return str(v), [str(v), a[1]]
    if kind == "bool":
        v = int(s.read_bool())
        return str(v), [str(v)]
    if kind == "u32":
        v = s.read_u32()
        return "%x" % v, ["%08x" % v]
    if kind == "ranged":
        v = s.read_ranged_int(int(a[1]), int(a[2]))
        return str(v), [str(v)] + a[1:]
    if kind == "compact":
        v = s.read_compact_int()
        return str(v), [str(v)]
    if kind == "qfloat":
        v = s.read_quantized_float(int(a[1]), fl(a[2]), fl(a[3]))
        return hexf(v), [hexf(v)] + a[1:]
    if kind in ("vector", "qvector", "dir"):
        if kind == "vector":
            v = s.read_vector()
        elif kind == "qvector":
            v = s.read_quantized_vector([int(x) for x in a[3:6]], [fl(x) for x in a[6:9]],
                                        [fl(x) for x in a[9:12]])
        else:
            v = s.read_direction(int(a[3]))
        return " ".join(hexf(c) for c in v), v
    if kind == "string":
        v = s.read_string(256)
        return v.hex() or "-", [v.hex() or "-"]
    if kind == "wstring":
        v = s.read_wide_string(256).encode("utf-16-le", "surrogatepass")
        return v.hex() or "-", [v.hex() or "-"]
    if kind == "block":
        v = s.read_block()
        return " ".join("%08x" % w for w in v), ["%08x" % w for w in v]
    if kind == "netid":
        v = s.read_net_id()
        return "%08x" % v, ["%08x" % v]
    raise AssertionError(kind)


def parse(path):
    """Streams as (capacity, [(kind, args, position after, read-back)], bytes, flag, highest)."""
    streams, ops, capacity = [], [], 0
    for line in path.read_text().splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "stream":
            capacity, ops = int(words[1]), []
        elif words[0] == "end":
            streams.append((capacity, ops, data(words[1]), int(words[2]), int(words[3])))
        else:
            at = next(i for i, w in enumerate(words) if w.startswith("@"))
            ops.append((words[0], words[1:at], int(words[at][1:]),
                        " ".join(words[at + 2:])))
    return streams


def encode(capacity, ops):
    """Python's stream of the operations; per operation the position before (None: refused,
    though a block may have written some of its words) and after."""
    s = bs.BitStream(capacity)
    starts, ends = [], []
    for kind, args, *_ in ops:
        before = s.position
        trial = bs.BitStream(capacity)
        trial.value, trial.position, trial.highest_bit = s.value, s.position, s.highest_bit
        write(trial, kind, args)
        write(s, kind, args)
        starts.append(None if trial.overflow else before)
        ends.append(s.position)
    return s, starts, ends


@pytest.fixture(scope="module")
def cxx_vectors(tmp_path_factory):
    if not os.path.exists(BINARY):
        pytest.fail(f"test_net not found at {BINARY}; build it or set AGFX_NET_TESTS")
    out = tmp_path_factory.mktemp("bit_stream_vectors")
    run = subprocess.run([BINARY, "--gtest_filter=OracleVectors.BitStream*:-*FromPython"],
                         env=dict(os.environ, AGFX_ORACLE_DIR=str(out)),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout
    return out


@pytest.mark.parametrize("name", ["bit_stream_table.txt", "bit_stream_random.txt"])
def test_python_agrees_with_the_server(cxx_vectors, name):
    streams = parse(cxx_vectors / name)
    assert len(streams) >= 2
    kinds = set()
    for number, (capacity, ops, packet, overflow, highest) in enumerate(streams):
        where = f"{name} stream {number}"
        # Encoding: same bytes, positions, flag and highest bit.
        s, starts, ends = encode(capacity, ops)
        assert s.to_bytes() == packet, where
        assert int(s.overflow) == overflow and s.highest_bit == highest, where
        assert ends == [op[2] for op in ops], where
        # Decoding the server's bytes gives what the server read back; the decoded values
        # encode to the same bytes again.
        r = bs.BitStream.from_bytes(packet)
        again = bs.BitStream(capacity)
        for (kind, args, after, expected), start in zip(ops, starts):
            kinds.add(kind)
            if start is None:
                assert expected == "-", where
                write(again, kind, args)  # refused again, or the same words of a block
                continue
            r.set_position(start)
            got, value = read(r, kind, args)
            assert got == expected, f"{where}: {kind} {args}"
            assert r.position == after, f"{where}: {kind}"
            if kind in ("vector", "qvector", "dir"):
                if kind == "dir":
                    again.write_direction(value, int(args[3]))
                elif kind == "vector":
                    again.write_vector(value)
                else:
                    write(again, kind, [hexf(c) for c in value] + args[3:])
            else:
                write(again, kind, value)
            assert not r.read_error, where
        assert again.to_bytes() == packet, where
    assert kinds >= {"bits", "signed", "bool", "u32", "ranged", "compact", "qfloat", "vector",
                     "qvector", "dir", "string", "wstring", "block", "netid"}


def random_op(rng):
    f = hexf
    kind = rng.randrange(14)
    if kind == 0:
        return f"bits {rng.getrandbits(32):08x} {rng.randint(0, 32)}"
    if kind == 1:
        n = rng.randint(1, 32)
        return f"signed {rng.randint(-(1 << (n - 1)), (1 << (n - 1)) - 1)} {n}"
    if kind == 2:
        return f"bool {rng.randint(0, 1)}"
    if kind == 3:
        return f"u32 {rng.getrandbits(32):08x}"
    if kind == 4:
        lo = rng.randint(-(1 << 31), (1 << 31) - 1)
        hi = min((1 << 31) - 1, lo + rng.choice([0, 1, 7, 1000, 1 << 20, 1 << 31]))
        return f"ranged {rng.randint(lo, hi)} {lo} {hi}"
    if kind == 5:
        w = rng.choice([128, 1024, 1 << 31])
        return f"compact {max(-(1 << 31), min(rng.randint(-w, w), (1 << 31) - 1))}"
    if kind == 6:
        bits = 32 if rng.random() < 0.15 else rng.randint(1, 20)
        span = bs.f32(rng.uniform(0.01, 5000))
        lo = bs.f32(-rng.uniform(0, 3) * span)
        hi = bs.f32(lo + span)
        v = rng.uniform(lo - span / 4, hi + span / 4)
        if bits == 32:
            v = rng.uniform(-1e7, 1e7)
        elif rng.random() < 0.05:
            v = float("nan")
        return f"qfloat {f(v)} {bits} {f(lo)} {f(hi)}"
    if kind == 7:
        return "vector " + " ".join(f(rng.uniform(-1e4, 1e4)) for _ in range(3))
    if kind == 8:
        lo = [bs.f32(-rng.uniform(0, 1000)) for _ in range(3)]
        hi = [bs.f32(a + rng.uniform(1, 2000)) for a in lo]
        v = [rng.uniform(a, b) for a, b in zip(lo, hi)]
        bits = [rng.randint(1, 16) for _ in range(3)]
        return ("qvector " + " ".join(map(f, v)) + " " + " ".join(map(str, bits)) + " " +
                " ".join(map(f, lo)) + " " + " ".join(map(f, hi)))
    if kind == 9:
        x, y, z = (rng.uniform(-1, 1) for _ in range(3))
        n = (x * x + y * y + z * z) ** 0.5 or 1.0
        return f"dir {f(x / n)} {f(y / n)} {f(z / n)} {rng.randint(2, 40)}"
    if kind == 10:
        n = rng.choice([0, 1, 16, rng.randint(0, 255)])
        return "string " + (bytes(rng.randint(1, 255) for _ in range(n)).hex() or "-")
    if kind == 11:
        text = "".join(chr(rng.choice([rng.randint(1, 0xD7FF), rng.randint(0xE000, 0xFFFF)]))
                       for _ in range(rng.randint(0, 10)))
        return "wstring " + (text.encode("utf-16-le").hex() or "-")
    if kind == 12:
        return "block " + " ".join(f"{rng.getrandbits(32):08x}" for _ in range(16))
    owner = rng.choice([255, rng.randint(0, 62)])
    return f"netid {(owner << 24) | rng.randint(0, 511):08x}"


def test_server_agrees_with_python(tmp_path):
    rng = random.Random(7340)
    lines = []
    for number in range(60):
        capacity = 480 if number % 3 == 0 else rng.randint(1, 480)
        ops, extra = [], -1
        s = bs.BitStream(capacity)
        while extra != 0 and len(ops) < 400:
            ops.append(random_op(rng))
            write(s, ops[-1].split()[0], ops[-1].split()[1:])
            if extra > 0:
                extra -= 1
            elif s.overflow:
                extra = 4
        parsed = [(o.split()[0], o.split()[1:]) for o in ops]
        s, starts, ends = encode(capacity, parsed)
        r = bs.BitStream.from_bytes(s.to_bytes())
        lines.append(f"stream {capacity}")
        for (kind, args), op, start, end in zip(parsed, ops, starts, ends):
            if start is None:
                lines.append(f"{op} @{end} = -")
                continue
            r.set_position(start)
            got, _ = read(r, kind, args)
            lines.append(f"{op} @{r.position} = {got}")
        lines.append(f"end {s.to_bytes().hex() or '-'} {int(s.overflow)} {s.highest_bit}")
    peer = tmp_path / "python_streams.txt"
    peer.write_text("\n".join(lines) + "\n")
    run = subprocess.run([BINARY, "--gtest_filter=OracleVectors.BitStreamFromPython"],
                         env=dict(os.environ, AGFX_BITSTREAM_PEER_FILE=str(peer)),
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
    assert "SKIPPED" not in run.stdout, run.stdout


@pytest.mark.parametrize("framed, ok", [
    (struct.pack("<I", 0) + b"", True),
    (struct.pack("<I", 0x12345678) + b"abc", False),
    (b"\x00\x00\x00", False),
])
def test_load_packet_checks(framed, ok):
    s = bs.BitStream()
    assert s.load_packet(framed) is ok


def _turn_difference(a, b):
    """|a - b| on the circle."""
    d = (a - b) % (2 * math.pi)
    return min(d, 2 * math.pi - d)


def test_a_read_direction_has_the_angles_it_was_stored_with():
    """Checked in double precision against the angles' definitions (yaw = atan2(-x, z), pitch
    = atan2(y, |(x, z)|)), not against a formula for the vector."""
    half = 12
    top = (1 << half) - 1
    q = bs.f32(bs.DIR_QUARTER_TURN)
    for yaw_q in range(0, top + 1, 97):
        for pitch_q in list(range(0, top + 1, 89)) + [top]:
            s = bs.BitStream()
            s.write_bits(yaw_q, half)
            s.write_bits(pitch_q, half)
            s.set_position(0)
            x, y, z = s.read_direction(2 * half)
            yaw = bs.dequantize_int(yaw_q, half, 0.0, bs.DIR_TURN)
            pitch = bs.dequantize_int(pitch_q, half, -q, q)
            where = f"yaw {yaw_q}, pitch {pitch_q}"
            assert abs(math.sqrt(x * x + y * y + z * z) - 1.0) < 1e-6, where
            assert abs(math.atan2(y, math.hypot(x, z)) - pitch) < 1e-5, where
            assert _turn_difference(math.atan2(-x, z), yaw) < 1e-4, where


def test_a_read_direction_is_the_written_one_within_its_quantum():
    rng = random.Random(45)
    # The format's turn and quarter turn fall a little short of 2 pi and pi / 2: a negative
    # heading is stored that much short, a pole that much off.
    shortfall = (2 * math.pi - bs.DIR_TURN) + (math.pi / 2 - bs.DIR_QUARTER_TURN)
    for bits in (10, 16, 24, 40):
        # The larger quantum of the two angles, and one more for the float trigonometry.
        quantum = 2 * math.pi / ((1 << (bits // 2)) - 1) + shortfall
        for _ in range(300):
            d = [rng.uniform(-1, 1) for _ in range(3)]
            n = math.sqrt(sum(c * c for c in d)) or 1.0
            d = [bs.f32(c / n) for c in d]
            s = bs.BitStream()
            s.write_direction(d, bits)
            s.set_position(0)
            got = s.read_direction(bits)
            cross = (d[1] * got[2] - d[2] * got[1], d[2] * got[0] - d[0] * got[2],
                     d[0] * got[1] - d[1] * got[0])
            angle = math.atan2(math.sqrt(sum(c * c for c in cross)), sum(a * b for a, b in zip(d, got)))
            assert angle < 2 * quantum, (bits, d, tuple(got))
