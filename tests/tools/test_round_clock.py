"""The round end and the session clock of tools/client/round_clock.py: a round end costs its
bits by the winner's bit and the next map's width and reads back whole; a clock message carries
each of its three parts behind its bit; the session client files the clock's states apart from
the other objects'."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import round_clock as rc  # noqa: E402
from client import session as sn  # noqa: E402
from client.bitstream import BitStream, f32  # noqa: E402


def stream_of(message):
    data, bits = message
    s = BitStream.from_bytes(data)
    s.data_end = bits
    return s, bits


@pytest.mark.parametrize("winner, next_map, bits", [
    (None, 245, 2 + 1 + 32 + 4 + 13),
    ((3 << 24) | 19, 100, 2 + 1 + 15 + 32 + 4 + 9),
    (None, 70000, 2 + 1 + 32 + 4 + 34),
])
def test_a_round_end_costs_its_bits_and_reads_back(winner, next_map, bits):
    s, n = stream_of(rc.round_end(2, winner, 299.7, (1, 0, 1, 0), next_map))
    out = rc.read_round_end(s)
    assert n == bits and s.position == n and not s.read_error
    assert out == {"team": 2, "winner": winner, "delay": f32(299.7),
                   "flags": (True, False, True, False), "next_map": next_map}


@pytest.mark.parametrize("parts, bits", [
    ({}, 3),
    ({"ping": (1.5, 2.5)}, 3 + 64),
    ({"jump": 0.25, "ping": (1.0, 2.0), "answer": (1.0, -0.5, 0.125)}, 3 + 32 + 64 + 96),
])
def test_a_clock_message_carries_each_part_behind_its_bit(parts, bits):
    s, n = stream_of(rc.clock_message(**parts))
    out = rc.read_clock(s)
    assert n == bits and s.position == n
    for key in ("jump", "ping", "answer"):
        assert out[key] == parts.get(key)


def test_the_session_client_files_the_clocks_state_apart():
    client = sn.SessionClient(lambda _t, _s: None)
    s, _ = stream_of(rc.clock_message(ping=(1.0, 1.0)))
    assert client._read_body(rc.CLOCK_ID, s) == ("clock", {"jump": None, "ping": (1.0, 1.0),
                                                            "answer": None})
