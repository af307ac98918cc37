"""Writes the seeds of the net_sender_block fuzz target (tests/fuzz/seeds/net_sender_block/)
from the console's message blocks of session.py: python3 tests/tools/net_sender_block_seeds.py.

A seed is byte 0 = the sending player index, then blocks, each after a two-byte big-endian
length."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

from client import bitstream as bs  # noqa: E402
from client import session  # noqa: E402

OUT = ROOT / "tests" / "fuzz" / "seeds" / "net_sender_block"
# The fuzz target's own family: owner 255, serial 60 (its first object).
TARGET = 0xFF000000 | 60


def block_bytes(start, messages):
    s = bs.BitStream()
    for value, bits in session.block_fields(start, messages):
        s.write_bits(value, bits)
    return s.to_bytes()


def record(block):
    return bytes([len(block) >> 8, len(block) & 0xFF]) + block


def message(sequence, width=8):
    return session.Message(sequence, TARGET, [(sequence & ((1 << width) - 1), width)])


def seeds():
    in_order = [block_bytes(0, [message(0), message(1)]), block_bytes(2, [message(2)])]
    resent = [block_bytes(0, [message(s) for s in range(0, 8)]),
              block_bytes(5, [message(s) for s in range(5, 10)])]
    out_of_order = [block_bytes(8, [message(8), message(9)])]
    wrap = [block_bytes(0, [message(0)]),
            block_bytes(session.SEQUENCE_MOD - 2,
                        [message(s % session.SEQUENCE_MOD)
                         for s in range(session.SEQUENCE_MOD - 2, session.SEQUENCE_MOD + 2)])]
    unbuilt = [block_bytes(0, [message(0), session.Message(1, 0xFF000009, [(0, 8)]),
                               message(2)]), block_bytes(3, [message(3)])]
    return {
        "in_order": bytes([2]) + b"".join(record(b) for b in in_order),
        "resent_from_expected": bytes([2]) + b"".join(record(b) for b in resent),
        "out_of_order": bytes([2]) + b"".join(record(b) for b in out_of_order),
        "across_the_wrap": bytes([4]) + b"".join(record(b) for b in wrap),
        "unbuilt_family": bytes([1]) + b"".join(record(b) for b in unbuilt),
        "no_player": bytes([200]) + b"".join(record(b) for b in in_order),
        "cut": bytes([3]) + record(in_order[0][:5]),
    }


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in seeds().items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
